// The field table of TIOParamsVals, shared by the files that it drives: the
// defaults, resets and copying (io_params_table.cpp) and the text interface
// by key (io_params_text.cpp). Private to the image folder.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "image/io_params.h"

namespace glassmere::io_params_fields {

using P = TIOParamsVals;
using TValue = std::variant<std::monostate, int, bool, double, std::string, TRGB, TDateTime>;

enum TFieldFlag : uint16_t {
  kDef = 1,     // SetDefaultParams gives the default
  kInfo = 2,    // ResetInfo gives the default too
  kExif = 4,    // ResetEXIF gives the default too
  kRO = 8,      // the key is read-only
  kNoKey = 16,  // no key in the text interface
  kComp = 32,   // a writer's compression setting (AssignCompressionInfo)
};

using TGetFn = TValue (*)(const P&, int element);
using TPutFn = void (*)(P&, const TValue&, int element);
using TCopyFn = void (*)(P&, const P&);
using TResetFn = void (*)(P&, const TValue&);
using TSetterFn = void (*)(P&, const TValue&);
using TCustomDefaultFn = void (*)(P&);

struct TField {
  const char* name;         // the field's name in the record
  std::string key;          // the text-interface key (element keys add 0, 1, ...)
  const char* alias;        // a second key for the same field, or nullptr
  TIOParamKind kind;        // meaningful for keyed fields
  int elements;             // keyed array: number of element keys; else 0
  int enumCount;            // enumerations: number of values
  uint16_t flags;
  TValue def;               // default, reset and fallback value
  TGetFn get;               // keyed fields
  TPutFn put;               // keyed fields: direct write
  TCopyFn copy;             // every stored field
  TResetFn reset;           // applies def (or empties an owned object)
  TSetterFn setter;         // the setter of fields that move together
  TCustomDefaultFn custom;  // a default that is not a plain value
};

// Every field in record order, built once.
const std::vector<TField>& Table();

}  // namespace glassmere::io_params_fields
