#include "controls/xlsxworkbook.h"

#include "base/fileenv.h"
#include "base/tempfile.h"

TXlsxWorkbook::TXlsxWorkbook(TFileEnv& env, const std::string& tempPrefix) : env_(env) {
  tempDir_ = TempRoot();
  tempName_ = CreateTempFile(tempPrefix, "xlsx");
  lxw_workbook_options options{};
  options.tmpdir = tempDir_.data();
  book_ = workbook_new_opt(tempName_.c_str(), &options);
}

TXlsxWorkbook::~TXlsxWorkbook() {
  if (book_) workbook_close(book_);  // the half-made file is removed below
  try {
    env_.RemoveFile(tempName_);
  } catch (const std::exception&) {
    // A temporary file left behind goes with the temporary root's upkeep.
  }
}

lxw_error TXlsxWorkbook::Close() {
  lxw_workbook* book = book_;
  book_ = nullptr;
  return workbook_close(book);
}

void TXlsxWorkbook::SaveAs(const std::string& fileName) { env_.ReplaceFile(fileName, env_.ReadFile(tempName_)); }
