#pragma once
// The submission package: a package of the archive (archive/package.h) whose header word
// marks it as a submission and tells which table engine wrote the tables inside. The
// word also sets the coding: LZW for the older Paradox format, zlib for the MiniTable
// format. Volumes on removable disks carry the extension ".RDU".
//
//   TUserPackageClass package(env);
//   package.Is30 = false;                       // MiniTable tables, zlib
//   package.CreatePackage(fileName, masks);     // header word 0x5151
//
//   TUserPackageClass in(env);
//   in.OpenPackage(fileName);                   // refuses any other header word
//   if (in.Is30) ...                            // Paradox tables inside
#include <cstdint>
#include <string>

#include "archive/package.h"

// Header words of packages.
inline constexpr std::uint16_t kPlainPackageWord = 0x5050;      // the archive's own; never a submission
inline constexpr std::uint16_t kSubmission30Word = 0x5150;      // Paradox tables, LZW
inline constexpr std::uint16_t kSubmissionCurrentWord = 0x5151; // MiniTable tables, zlib

inline constexpr const char* kSubmissionVolumeExt = ".RDU";
inline constexpr const char* kSubmissionFileExt = ".RPU";
// The structure file packed with the tables.
inline constexpr const char* kStructureFileName = "DBSTRU.SCP";

class TUserPackageClass : public TPackageClass {
 public:
  explicit TUserPackageClass(TFileEnv& env) : TPackageClass(env) {}

  // True: the tables are Paradox tables, coded with LZW; False: MiniTable tables, zlib.
  bool Is30 = false;

  std::uint16_t VersionFlag() override;
  // 0 keeps Is30, a submission word sets it; then the LZW mode follows Is30 and the answer
  // is True. Any other word answers False and changes nothing.
  bool CheckVersion(std::uint16_t flag) override;
  void VolumeExtension(std::string& ext) override;
};
