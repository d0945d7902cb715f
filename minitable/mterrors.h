/*
 * Gives the engine its own exception types and the fixed texts it reports. The types add nothing
 * to their base class and differ only in what a handler can catch. The texts are plain pointers to
 * string literals, and many are fragments: one that begins with a space follows other text, such
 * as a name, and one that ends with a space goes before it. The filter code joins such pieces with
 * std::string and throws them as EDatabaseError, not as a type declared here.
 */
#pragma once
// Exceptions of the MiniTable engine and its fixed English message texts.

#include "base/exception.h"

// The constructors are inherited, so each type is built like Exception. This type and the next
// four are siblings: a handler for one does not catch another, while a handler for Exception
// catches them all.
class EMiniTbDBError : public Exception { using Exception::Exception; };
class EDuplicateKeyError : public Exception { using Exception::Exception; };
class EMiniTbRecMgrError : public Exception { using Exception::Exception; };
class EBlobError : public Exception { using Exception::Exception; };
class EMTBError : public Exception { using Exception::Exception; };
// A write that found the disk (or the user's quota) full.
class EMTDiskFull : public EInOutError { using EInOutError::EInOutError; };

namespace mtmsg {
// Joining two of these constants with + does not compile, since both are pointers; one side has to
// be a std::string, as in name + mtmsg::NotFilterType.
inline constexpr const char* RangeConvert = "Unable to convert array to field values";
inline constexpr const char* FilterInternal = "Internal error in filter operations";
inline constexpr const char* FieldNotFound = "Field not found -";
inline constexpr const char* TooManyIndexFields = "Too many fields in this index";
inline constexpr const char* DuplicateIndexName = "Error. Duplicate index name: ";
inline constexpr const char* InvalidStructure = "Invalid structure. Unable to create table";
inline constexpr const char* FieldNoRange = "Field number is out of range";
inline constexpr const char* FieldNameMismatch =
    "The dataset field name does not match the underlying table field name";
inline constexpr const char* IndexCorrupt = "Index structure may be corrupted. Suggest rebuild";
inline constexpr const char* CacheInvalid = "Internal error - record cache is invalid";
inline constexpr const char* MtdIO = "I/O error on mtd file";
inline constexpr const char* TooManyIndexes = "Number of indexes in table exceeds maximum";
inline constexpr const char* TooManyFields = "Number of fields in table exceeds maximum";
inline constexpr const char* BlobInternal = "Internal error in blob access";
inline constexpr const char* RangeEmpty = "Current range is empty";
inline constexpr const char* TableCorrupt = "Internal error in table - table may be corrupted";
inline constexpr const char* TableOps = "Internal error in table operations";
inline constexpr const char* KeyViolation = "Key violation due to duplicate record.";
inline constexpr const char* NotExclusive = " cannot be opened for exclusive use.";
inline constexpr const char* FileNotFound = "File not found: ";
inline constexpr const char* SuggestRebuild = " The table may be corrupted. Suggest rebuild";
// Begins with a space so that a name can stand before it. It tells the user that the table is
// undamaged, so it suits only a failure that has left the data as it was.
inline constexpr const char* DiskFullAtOpen =
    " 不能打开：磁盘已满，打开时整理数据表所需的空间不够。数据表完好无损，腾出磁盘空间后再打开。";
inline constexpr const char* NotIndexName = " is not a valid index name";
inline constexpr const char* NoTableName = "No table name specified for the new table";
inline constexpr const char* NotLocateField = " is not a valid locate field.";
inline constexpr const char* MasterDetail = "Master-detail error.";
inline constexpr const char* NotIndexField = " is not a valid index field for this index";
inline constexpr const char* BlobNoAccess = "Blob data cannot be accessed";
inline constexpr const char* BlobFilterMode = "Unable to access blob fields in filter mode";
inline constexpr const char* OneAutoInc = "Error. Only one Auto-increment field allowed per table";
inline constexpr const char* MaxFields = "Error. Maximum fields already entered";
inline constexpr const char* DuplicateField = "Error. Duplicate Field Name";
inline constexpr const char* InvalidFieldType = "Invalid field type for field ";
inline constexpr const char* InvalidFieldSize = "Invalid field size for field ";
inline constexpr const char* MaxIndexes = "Maximum indexes already entered";
inline constexpr const char* InvalidFieldNo = "Invalid field number used.";
inline constexpr const char* TrueText = "True";
inline constexpr const char* InvalidIndexNo = "Invalid index number used.";
inline constexpr const char* FilterEval = "Error in filter expression evaluation";
inline constexpr const char* NotBoolean = " is not a valid boolean data value.";
inline constexpr const char* NotDataValue = " is not a valid data value";
inline constexpr const char* NotFilterType = " is not a valid filter type";
// The filter raises this when <, <=, >= or > meets a NULL constant. The operators = and <> accept
// NULL and test whether the field is null.
inline constexpr const char* NullCompare =
    "Filter expression error. <> operators not valid for null comparisons";
inline constexpr const char* RecordLocked = "That record is already locked";
inline constexpr const char* BookmarkGone = "The bookmarked record is unavailable or deleted";
inline constexpr const char* AutoIncExhausted = "Auto-increment counter exhausted";
}  // namespace mtmsg
