#pragma once
// Why a table file of the program folder whose data packet reads does not open as its
// table, in the words a person reads after the supplier has named the table and its file
// (TLSupplyer::LoadTableFile).
#include <functional>
#include <string>

// The first unique index of the packet (the bytes of a file) that two of its records
// repeat, as their values of its fields: "<title>为“<value>”、<title>为空…的记录不止一条",
// each field by fieldTitle of its name. The records are those the packet holds, each as its
// last version (a deleted one left out). Empty when no two records repeat a unique index,
// or when the packet does not read.
std::string RepeatedKeyWords(const std::string& bytes, const std::function<std::string(const std::string&)>& fieldTitle);

// What is said of rows the table refused for another reason, or for a repeated key the
// packet does not show.
inline constexpr const char* kTableRowsDamaged = "文件中的表已经损坏，它的记录不能按表的结构读入";
