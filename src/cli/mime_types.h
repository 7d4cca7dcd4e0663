// The MIME types of the formats that are read, for the desktop entry that
// lets file managers offer "Open with". The list is derived from the format
// records: a readable extension without a MIME type here is an error, so a
// new reader cannot be forgotten in the desktop entry.
#pragma once

#include <string>
#include <vector>

namespace glassmere {

// Every MIME type of every readable format, in format-table order, each
// once, each followed by ";" (the desktop entry's list form).
std::string ReadableMimeTypes();

// Readable extensions (upper case) that have no MIME type in the table.
std::vector<std::string> UnmappedReadableExtensions();

}  // namespace glassmere
