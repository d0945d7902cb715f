// A working copy the start cannot take: a ".PD" file or a kept copy damaged on the disk
// (bits flipped, cut short by a full disk or a copy by hand), written before the tables'
// fields were changed, or naming another person. It is set aside under a name of its own
// and its user told once, in his words; he then works on the tables as usual, and his
// check stores only what he typed.
#include <random>

#include "app/ui/twousers_fixture.h"
#include "db/packet.h"

namespace sample_test {
namespace {

constexpr const char* kName = "A01__A0101";   // 姓名
constexpr const char* kTitle = "A01__A0177";  // 专业技术职务
constexpr const char* kCutShort = "文件不完整（可能在写入或复制时被截断），或者已经损坏";

int Column(const TPacket& p, const std::string& field) {
  for (std::size_t i = 0; i < p.fields.size(); ++i)
    if (p.fields[i].name == field) return static_cast<int>(i);
  ADD_FAILURE() << field;
  return 0;
}

// The bytes with one bit flipped.
std::string Flipped(std::string bytes, std::size_t at, unsigned char bit) {
  bytes[at] = static_cast<char>(bytes[at] ^ bit);
  return bytes;
}

// The message without the names of files: no ASCII letter may remain.
bool SaysNoEnglish(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find(dir)) != std::string::npos;) {
    const std::size_t end = text.find("”", at);
    text.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return std::none_of(text.begin(), text.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
}

class UnreadableCopies : public TwoUsers {
 protected:
  UnreadableCopies() { clerkFirst = false; }
  void Type(const std::string& field, const std::string& text) {
    ASSERT_TRUE(SelectField(field)) << field;
    TypeIn(text);
  }
  // Every record of the person's tables, each field but the one named, sorted.
  Strings StoredRows(const std::string& except) {
    Strings out;
    for (const char* table : {"A01", "A08", "A19", "A79", "A14", "A15"}) {
      TKXClientDataSet file;
      file.SetFileEnv(env);
      file.LoadFromFile(dir + "LCLUser/" + table);
      for (file.First(); !file.Eof(); file.Next()) {
        std::string row = table;
        for (const auto& f : file.Fields())
          if (f->FieldName() != except) row += "|" + f->AsString();
        out.push_back(row);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The supervisor's typing not yet checked: 专业技术职务 and a school renamed.
  void TypeAndSaveUnchecked() {
    Type(kTitle, "教授");
    ASSERT_TRUE(SelectCellOf("A08__A0807", 1));
    TypeIn("东南大学甲");
    SaveAnswering({false});
    ASSERT_TRUE(errors.empty()) << errors[0];
  }
  // After the start that set the copy aside: it is complete, the form shows the tables, and
  // his check stores his typing and nothing else.
  void WorksOnTheTables() {
    EXPECT_TRUE(window->Core().StartComplete());
    EXPECT_EQ(ThePerson(kTitle), "高级工程师");
    EXPECT_EQ(Column("学历学位", "A08__A0807"), kSchools);
    const Strings before = StoredRows(kName);
    Type(kName, "李文博甲");
    SaveAnswering({true});
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(script.Messages(), (Strings{mainwin_text::DataValid}));
    EXPECT_EQ(Stored("A01", kName), (Strings{"李文博甲"}));
    EXPECT_EQ(StoredRows(kName), before);
  }
};

// ---- the damages

using TDamage = std::function<std::string(const std::string&)>;

TDamage InCopy(const char* title, std::function<void(TPacket&)> edit) {
  return [title, edit](const std::string& bytes) {
    TPdParts parts(bytes);
    parts.Edit(title, edit);
    return parts.Bytes();
  };
}

// A field of 基本情况 declared anew, its values as such a field holds them.
TDamage Redeclared(const char* field, TFieldType type, int size, std::function<Variant(const Variant&)> value) {
  return InCopy("基本情况", [=](TPacket& p) {
    const auto c = static_cast<std::size_t>(Column(p, field));
    p.fields[c].type = type;
    p.fields[c].size = size;
    for (TPacketRow& r : p.rows)
      if (!r.values[c].IsEmptyOrNull()) r.values[c] = value(r.values[c]);
  });
}

// Another person's number in the rows of a copy: those he changed, or those he did not.
TDamage Renumbered(const char* title, const char* field, bool changedRows) {
  return InCopy(title, [=](TPacket& p) {
    const auto c = static_cast<std::size_t>(Column(p, field));
    for (TPacketRow& r : p.rows)
      if (changedRows ? (r.state & rsModified) != 0 : r.state == rsUnmodified) r.values[c] = Variant("0002");
  });
}

// The rows of records a copy holds as read, unchanged (each has its identity).
std::vector<std::size_t> UnchangedRows(const TPacket& p) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < p.rows.size(); ++i)
    if (p.rows[i].state == rsUnmodified && p.rows[i].tag != 0) rows.push_back(i);
  return rows;
}

// The identity of an unchanged record of a copy given to another: of the same copy (from,
// to: their places among the unchanged), or of another copy's first unchanged record.
TDamage IdentityGiven(const char* title, std::size_t to, std::size_t from, const char* fromTitle = nullptr) {
  return [=](const std::string& bytes) {
    TPdParts parts(bytes);
    std::uint64_t tag = 0;
    for (const auto& [t, packet] : parts.copies)
      if (t == (fromTitle ? fromTitle : title)) {
        const TPacket p = ReadPacket(packet);
        tag = p.rows.at(UnchangedRows(p).at(from)).tag;
      }
    parts.Edit(title, [&](TPacket& p) { p.rows.at(UnchangedRows(p).at(to)).tag = tag; });
    return parts.Bytes();
  };
}

// Two unchanged records of a copy with each other's identities.
TDamage IdentitiesSwapped(const char* title) {
  return InCopy(title, [=](TPacket& p) {
    const std::vector<std::size_t> rows = UnchangedRows(p);
    std::swap(p.rows.at(rows.at(0)).tag, p.rows.at(rows.at(1)).tag);
  });
}

// The packet of a copy with the rows' identities given twice: a parameter of the same
// length renamed to their name, and the packet's checksum made good.
TDamage TagsTwice(const char* title) {
  return [=](const std::string& bytes) {
    TPdParts parts(bytes);
    for (auto& [t, packet] : parts.copies) {
      if (t != title) continue;
      TPacket p = ReadPacket(packet);
      p.params.push_back({"ROW_TAGZ", Variant::FromBytes(std::string(p.rows.size() * 8, '\x05'))});
      std::string twice = WritePacketBinary(p);
      twice[twice.find("ROW_TAGZ") + 7] = 'S';
      std::uint32_t c = 0xFFFFFFFFu;
      for (std::size_t i = 0; i + 4 < twice.size(); ++i) {
        c ^= static_cast<unsigned char>(twice[i]);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      c ^= 0xFFFFFFFFu;
      for (int i = 0; i < 4; ++i) twice[twice.size() - 4 + static_cast<std::size_t>(i)] = static_cast<char>((c >> (8 * i)) & 0xFF);
      EXPECT_THROW(ReadPacket(twice), EPacketError);
      packet = twice;
    }
    return parts.Bytes();
  };
}

struct TDamageCase {
  const char* what;
  bool kept;  // his kept copy, else his ".PD" file
  TDamage damage;
  std::string why;     // a part of what he is told
  bool taken = false;  // the first set-aside name is taken
};

void PrintTo(const TDamageCase& c, std::ostream* os) { *os << c.what; }

const std::string kWriter = SampleSupervisor;

const TDamageCase kDamages[] = {
    {"VersionBit", false, [](const std::string& b) { return Flipped(b, 1, 0x04); }, "文件不是表单数据文件"},
    {"TitleBit", true, [](const std::string& b) { return Flipped(b, b.find(gbk::Encode("学历学位")), 0x01); },
     "文件中第 2 项数据应是“学历学位”"},
    {"PacketBit", false, [](const std::string& b) { return Flipped(b, b.find("DPKT") + 40, 0x10); },
     "文件中“基本情况”的数据已经损坏"},
    {"WriterBit", false, [](const std::string& b) { return Flipped(b, b.size() - kWriter.size() - 1, 0x40); },
     kCutShort},
    {"CutShort", false, [](const std::string& b) { return b.substr(0, b.size() / 2); }, kCutShort, true},
    {"KeptCopyCutShort", true, [](const std::string& b) { return b.substr(0, b.size() * 2 / 3); }, kCutShort},
    {"FieldOfAnotherSize", false, Redeclared("A01__A0117", ftString, 3, [](const Variant& v) { return v; }),
     "文件中“基本情况”的“民族”与数据库中的长度不同（数据库的设置可能已经更改）"},
    {"FieldOfAnotherType", true,
     Redeclared("A01__A0117", ftInteger, 0, [](const Variant& v) { return Variant(std::stoi(v.AsString())); }),
     "文件中“基本情况”的“民族”与数据库中的类型不同（数据库的设置可能已经更改）"},
    {"PhotoOfAnotherType", false, Redeclared("A01__A0194", ftBlob, 0, [](const Variant& v) { return v; }),
     "文件中“基本情况”的“照片”与数据库中的类型不同"},
    {"FieldTheTableNoLongerHas", false,
     InCopy("基本情况",
            [](TPacket& p) {
              p.fields.push_back({"A01__A0188", ftString, 2, 0, 0, {}});
              for (TPacketRow& r : p.rows) r.values.push_back(Variant("01"));
            }),
     "文件中“基本情况”有一项数据库中已经没有（数据库的设置可能已经更改）"},
    {"SchoolOfAnotherPerson", true, Renumbered("学历学位", "A08__A0100", false),
     "文件中“学历学位”有属于另一个人员的记录"},
    {"PersonRenumbered", false, Renumbered("基本情况", "A01__A0100", true),
     "文件中人员的“人员编号”与读入时不同，而表单上不能修改它"},
    {"IdentityRepeated", true, IdentityGiven("学历学位", 1, 0), "文件中“学历学位”的记录标识与记录不符"},
    {"IdentityOfAnotherList", false, IdentityGiven("学历学位", 0, 0, "年度考核"),
     "文件中“学历学位”的一条记录与“年度考核”的一条记录标识相同"},
    {"IdentitiesSwapped", true, IdentitiesSwapped("学历学位"), "文件中“学历学位”的记录标识与记录不符"},
    {"IdentitiesGivenTwice", false, TagsTwice("学历学位"), "文件中“学历学位”的数据已经损坏"},
    {"PersonMarkedDeleted", true,
     InCopy("基本情况",
            [](TPacket& p) {
              for (TPacketRow& r : p.rows)
                if (r.state & rsModified) r.state = rsDeleted;
            }),
     "文件中“基本情况”的人员记录被标记为已删除"},
};

class DamagedCopy : public UnreadableCopies, public ::testing::WithParamInterface<TDamageCase> {};

// The supervisor's own ".PD" file or his kept copy, damaged: it is set aside (under the
// next number when the first name is taken), he is told once which file it is now and why,
// and he works on the tables.
TEST_P(DamagedCopy, IsSetAsideAndHeWorksOnTheTables) {
  const TDamageCase& c = GetParam();
  TypeAndSaveUnchecked();
  const std::string file = c.kept ? dir + "RYXX." + kWriter + ".PD" : DataFile();
  const std::string aside = c.kept ? dir + "RYXX." + kWriter + ".(已损坏)" : dir + "RYXX.(已损坏)";
  const std::string setAside = aside + (c.taken ? "2" : "") + ".PD";
  std::string damaged;
  StartAs(false, [&] {
    damaged = c.damage(env.ReadFile(DataFile()));
    env.RemoveFile(DataFile());
    env.ReplaceFile(file, damaged);
    if (c.taken) env.ReplaceFile(aside + ".PD", "set aside before");
  });
  ASSERT_EQ(script.Messages().size(), 1u);
  const std::string told = script.Messages()[0];
  const std::string named = c.kept ? "（文件“" + file + "”）不能读取：" : "表单数据文件“" + file + "”不能读取：";
  EXPECT_NE(told.find(named + c.why), std::string::npos) << told;
  EXPECT_NE(told.find("已改名为“" + setAside + "”"), std::string::npos) << told;
  EXPECT_TRUE(SaysNoEnglish(told, dir)) << told;
  EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  EXPECT_EQ(env.ReadFile(setAside), damaged);
  EXPECT_FALSE(env.FileExists(file));
  if (c.taken) {
    EXPECT_EQ(env.ReadFile(aside + ".PD"), "set aside before");
  }
  WorksOnTheTables();
  // Told once: the next start reads the file his check wrote.
  StartAs(false);
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  EXPECT_EQ(ThePerson(kName), "李文博甲");
  EXPECT_EQ(env.ReadFile(setAside), damaged);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedCopy, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.what); });

// The tables hold another person beside him (王明, 0002; tables another program folder
// shares), and his copy gives him 王明's identity: it is set aside, he is told why, and
// nothing of his typing goes on 王明.
TEST_F(UnreadableCopies, ACopyGivingHimAnotherPersonsIdentityIsSetAside) {
  TypeAndSaveUnchecked();
  const std::uint64_t wangs = 0x5157e0002ULL;
  StartAs(false, [&] {
    TPacket people = ReadPacket(env.ReadFile(dir + "LCLUser/A01"));
    TPacketRow wang = people.rows.at(0);
    wang.values[static_cast<std::size_t>(sample_test::Column(people, "A01__A0100"))] = Variant("0002");
    wang.values[static_cast<std::size_t>(sample_test::Column(people, kName))] = Variant("王明");
    wang.values[static_cast<std::size_t>(sample_test::Column(people, "A01__A0184"))] = Variant("320102198003070016");
    wang.tag = wangs;
    people.rows.push_back(wang);
    env.ReplaceFile(dir + "LCLUser/A01", WritePacketBinary(people));
    TPdParts parts(env.ReadFile(DataFile()));
    parts.Edit("基本情况", [&](TPacket& p) {
      for (TPacketRow& r : p.rows) r.tag = wangs;
    });
    env.ReplaceFile(DataFile(), parts.Bytes());
  });
  ASSERT_EQ(script.Messages().size(), 1u);
  EXPECT_NE(script.Messages()[0].find("表单数据文件“" + DataFile() + "”不能读取：文件中“基本情况”的人员记录的标识是另一个人员的"),
            std::string::npos)
      << script.Messages()[0];
  EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  EXPECT_EQ(ThePerson(kName), "李文博");
  EXPECT_EQ(ThePerson(kTitle), "高级工程师");
  EXPECT_EQ(Stored("A01", kTitle), (Strings{"高级工程师", "高级工程师"}));
}

// Where the program folder may not be written nothing is renamed: he is told, the file
// stays as it is, and the form shows the tables for viewing.
TEST_F(UnreadableCopies, WhereTheFolderMayNotBeWrittenTheFileStaysAsItIs) {
  TypeAndSaveUnchecked();
  ASSERT_TRUE(window->close());
  std::string damaged;
  StartDataAgain([&] {
    damaged = env.ReadFile(DataFile());
    damaged.resize(damaged.size() / 2);
    env.ReplaceFile(DataFile(), damaged);
  });
  const std::string notWritable = "程序文件夹“" + dir + "”不能写入（您没有写入它的权限）";
  data->NotWritable = notWritable;
  script.Clear();
  Open();
  EXPECT_EQ(script.Messages(),
            (Strings{"表单数据文件“" + DataFile() + "”不能读取：" + kCutShort +
                         "。程序不能写入此文件夹，文件保持原样。表单显示的是数据库中您可以看到的数据。",
                     notWritable + mainwin_text::ViewOnlyStart}));
  EXPECT_TRUE(window->Core().StartComplete());
  EXPECT_EQ(ThePerson(kTitle), "高级工程师");
  EXPECT_EQ(env.ReadFile(DataFile()), damaged);
  for (const std::string& name : env.ListFolder(dir)) EXPECT_EQ(name.find("(已损坏)"), std::string::npos) << name;
}

}  // namespace
}  // namespace sample_test
