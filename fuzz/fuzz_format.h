// The format a fuzz input is fed to, shared by the fuzz target and the
// replay program.
#pragma once

#include "io/format_record.h"

// The record with a stream reader whose short name is `name`; nullptr when
// there is none.
const glassmere::TFormatRecord* FuzzFormatNamed(const char* name);
void SetFuzzFormat(const glassmere::TFormatRecord* format);
