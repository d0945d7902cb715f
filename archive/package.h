#pragma once
// The package archive: a list of files packed into one package file, each behind a 40-byte
// record and coded with the package's LZW coder or with zlib (one coding for the whole
// package); LZW output that is not smaller than the file is replaced by the file's bytes.
// A finished package can be split into numbered volume files on removable media and joined
// again. The byte layout is described in docs/formats/package.md and docs/formats/volume.md.
//
// Packing and extracting go one file per call, so that a caller can show progress between
// calls. Failures of the archive raise EPackageError with a ready message; so does every
// failure to extract one member. A package or source file that cannot be opened or created
// raises the stream's error.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"
#include "base/fileenv.h"
#include "base/stream.h"
#include "archive/removable.h"

class EPackageError : public Exception {
  using Exception::Exception;
};

// The record ahead of each file's stored bytes.
struct TPackageFileRecord {
  static constexpr int kSize = 40;
  static constexpr std::size_t kNameBytes = 20;

  std::uint32_t offset = 0;      // of this record from the start of the package
  std::uint32_t fileSize = 0;    // bytes of the file
  std::uint32_t storedSize = 0;  // bytes that follow the record
  std::uint32_t fileDate = 0;    // packed DOS date and time
  std::string name;              // GBK bytes, at most kNameBytes

  void Encode(unsigned char out[kSize]) const;
  // Raises EPackageError when the name length is above kNameBytes.
  static TPackageFileRecord Decode(const unsigned char in[kSize]);
  // The name as UTF-8 text.
  std::string Name() const;
};

// Packed DOS date and time (local time, two-second steps, years 1980-2107).
std::uint32_t DosDateTimeFromTime(std::time_t t);
// 0 is returned for a value that is no valid date.
std::time_t TimeFromDosDateTime(std::uint32_t dos);

// The stored name of a file: its name without folder in GBK, cut to 20 bytes without
// splitting a character.
std::string PackageMemberName(const std::string& path);

struct TPackageCoder;

class TPackageClass {
 public:
  enum State { psIdle = 0, psWriting = 1, psJoining = 2, psComplete = 3 };

  // Packages, extracted members and volumes are written through env (base/fileenv.h),
  // which must outlive the object.
  explicit TPackageClass(TFileEnv& env);
  virtual ~TPackageClass();
  TPackageClass(const TPackageClass&) = delete;
  TPackageClass& operator=(const TPackageClass&) = delete;

  // False for files that are never packed (extension .LCK).
  virtual bool IsPackable(const std::string& fileName);
  // Packed DOS date and time of an open file.
  virtual std::uint32_t GetFileDate(int handle);
  virtual std::uint16_t VersionFlag();
  // Called with 0 before every packed file (true goes on) and with the header's flag when a
  // package is opened (false refuses the package).
  virtual bool CheckVersion(std::uint16_t flag) = 0;
  // The extension of volume file names, with its dot, or empty.
  virtual void VolumeExtension(std::string& ext);

  // Packing. A mask is a folder and a file pattern with * and ? (ASCII case is ignored;
  // "*.*" also matches names without a dot). Files whose stored names would be equal are
  // refused before anything is written. The package is built in a temporary file beside
  // its name and put in place when the last file is packed; an aborted or failed package
  // leaves an older file of that name as it was.
  void CreatePackage(const std::string& fileName, const std::vector<std::string>& fileMasks);
  // The same into a new temporary package that is deleted with this object.
  void CreateSpanningPackage(const std::vector<std::string>& fileMasks);
  int GetPendingCount() const { return static_cast<int>(pending_.size()); }
  // Packs the next pending file; true (and the package complete) when none is left.
  bool PackNextFile();
  void AbortPack();

  // Reading.
  void OpenPackage(const std::string& fileName);
  int GetFileCount() const;
  // Opening the extract folder removes temporary files that crashed extractions left.
  void SetExtractFolder(const std::string& folder);
  // Extracts the next file into a temporary file beside its name; true when none is left.
  // The members are put in place together by the call that returns true (or a few dozen
  // at a time in a large package), so that their syncs are paid at once: each replaces its
  // file whole, and only after its bytes are on the disk. A failing file is reported by an
  // exception, leaves nothing behind and is skipped: the next call goes on with the next
  // file (a failure to put a member in place is raised by the last call).
  bool ExtractNextFile();
  // Drops the members extracted but not yet put in place: their files stay as they were.
  // Freeing the object before the last call does the same.
  void AbortExtract();

  // Volumes. A drive is the folder of a removable medium (see TRemovableMedia).
  bool SelectDrive(const std::string& drive, bool firstMayHoldFiles);
  bool WriteNextVolume();
  std::int64_t GetPackageSize();
  void BeginReadVolumes(const std::string& drive);
  bool ReadNextVolume();
  int CurrentVolume() const { return volume_; }
  // The file name of volume n on the selected drive.
  std::string VolumeFileName(int n);

  bool LZWMode() const { return lzwMode_; }
  void SetLZWMode(bool on) { lzwMode_ = on; }
  State GetState() const { return state_; }
  const std::string& PackageFileName() const { return packageName_; }
  const std::vector<TPackageFileRecord>& Records() const { return records_; }
  void SetMedia(std::shared_ptr<TRemovableMedia> media) { media_ = std::move(media); }

  // Largest package and file size the 32-bit fields of the format can carry here.
  static constexpr std::int64_t kMaxSize = 0x7FFFFFFF;
  static constexpr std::int64_t kBlock = 65520;

 private:
  friend void LZWDecodeToFile(TStream& source, TStream& dest);

  void RequireState(State s) const;
  void ExpandMasks(const std::vector<std::string>& fileMasks);
  void StartPackage(const std::string& fileName);
  void WriteHeader();
  void WriteRecord(const TPackageFileRecord& rec);
  void PackZlib(TFileStream& source, TPackageFileRecord& rec);
  void PackLZW(TFileStream& source, TPackageFileRecord& rec);
  void ReadRecords();
  void ExtractTo(const TPackageFileRecord& rec, TStream& out, const std::string& displayName);
  void PutExtractedInPlace();
  // Puts a package built in a temporary file in place and opens it for reading.
  void FinishPackage();
  void Discard();

  State state_ = psIdle;
  std::string packageName_;
  std::string reservedName_;  // an empty placeholder the temporary package name came from
  TFileEnv& env_;
  std::unique_ptr<TStream> package_;
  std::vector<std::string> pending_;
  std::vector<std::string> pendingNames_;
  std::size_t pendingIndex_ = 0;
  std::vector<TPackageFileRecord> records_;
  std::size_t extractIndex_ = 0;
  std::string extractFolder_;
  bool lzwMode_ = false;
  bool deleteOnFree_ = false;
  std::string drive_;
  int volume_ = 0;
  std::int64_t volumeBytes_ = 0;
  std::int64_t volumePackageSize_ = 0;
  bool firstMayHoldFiles_ = false;
  std::shared_ptr<TRemovableMedia> media_;
  std::unique_ptr<TPackageCoder> coder_;
  std::unique_ptr<TAtomicFileBatch> extracted_;  // members waiting to be put in place
};

// Deflates the whole of source, from its beginning, into dest at the best-compression level
// (zlib stream format). An empty source writes nothing.
void ZCompressStream(TStream& source, TStream& dest);
// Inflates source, from its beginning, into dest. An empty source writes nothing; a damaged
// or cut stream raises EPackageError.
void ZDecompressStream(TStream& source, TStream& dest);
// Source holds the size (signed 32-bit) followed by an LZW code stream; decodes it into dest
// and checks the size.
void LZWDecodeToFile(TStream& source, TStream& dest);

// The package's LZW coder over whole buffers.
std::string LZWEncode(std::string_view data);
std::string LZWDecode(std::string_view codes, std::int64_t expectedSize);
