/*
 * Maps the Is30 flag to the package's header word and back; accepting a word also switches the
 * coding, so flag and coding agree.
 */
#include "exchange/packagekind.h"

std::uint16_t TUserPackageClass::VersionFlag() { return Is30 ? kSubmission30Word : kSubmissionCurrentWord; }

bool TUserPackageClass::CheckVersion(std::uint16_t flag) {
  switch (flag) {
    case 0: break;
    case kSubmission30Word: Is30 = true; break;
    case kSubmissionCurrentWord: Is30 = false; break;
    default: return false;
  }
  SetLZWMode(Is30);
  return true;
}

void TUserPackageClass::VolumeExtension(std::string& ext) { ext = kSubmissionVolumeExt; }
