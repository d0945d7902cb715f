#pragma once
// For tests: reading back the zip files the program writes (workbooks).
#include <string>

// The bytes of one member of a zip file; "" when the file cannot be opened, has no member
// of that name, or the member's bytes do not match its checksum.
std::string ZipMember(const std::string& zip, const std::string& name);
