/*
 * Parses a notes stream of a 16-bit version, a 32-bit count and three strings per item into a list
 * that is then searched in order. A file takes the same path: its bytes are read whole, then
 * parsed from memory, so only the parsing errors gain the file's name here.
 */
#include "report/form/modulememo.h"

#include "base/format.h"

void TModuleMemo::LoadFromFile(const std::string& fileName, TFileEnv& env) {
  TMemoryStream stream(env.ReadFile(fileName));
  try {
    LoadFromStream(stream);
  } catch (const Exception& e) {
    throw EModuleMemoError(Format("%s: %s", {fileName, std::string(e.what())}));
  }
}

void TModuleMemo::LoadFromStream(TStream& stream) {
  if (stream.ReadI16() != 256) throw EModuleMemoError("MDM数据流版本格式错误");
  const std::int32_t count = stream.ReadI32();
  if (count < 0 || count > kMaxModuleMemoItems) throw EModuleMemoError("MDM数据项数量超出0-6000范围");
  // An item takes at least its three lengths.
  if (count > stream.Remaining() / 12) throw EReadError(StreamReadErrorText);
  std::vector<TItemMemo> items(static_cast<std::size_t>(count));
  for (TItemMemo& item : items) {
    ReadStreamString(stream, item.FieldName);
    ReadStreamString(stream, item.Extra);
    ReadStreamString(stream, item.MemoText);
  }
  items_ = std::move(items);
}

int TModuleMemo::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(items_[static_cast<std::size_t>(i)].FieldName, name)) return i;
  return -1;
}

void TModuleMemo::GetItem(int index, TItemMemo& item) const {
  if (index < 0 || index >= Count())
    throw EModuleMemoError(Format("下标 %d 超出范围 0-%d", {index, Count() - 1}));
  item = items_[static_cast<std::size_t>(index)];
}
