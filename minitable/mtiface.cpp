/*
 * Carries out the facade calls that need more than a plain hand-on to the engine: checking index
 * and field numbers, cutting texts to the caller's length and reordering arguments. A negative
 * length limit counts as 0.
 */
#include "minitable/mtiface.h"

#include "base/textcodec.h"

std::string TmtbIFace::GetIndexFieldName(int i) const {
  const TMTIndexDesc& d = engine_->IndexDesc(engine_->CurrentIndex());
  if (i < 0 || i >= d.fieldCount) throw Exception(mtmsg::InvalidFieldNo);
  return engine_->FieldDesc(d.fields[i]).name;
}

void TmtbIFace::SetRange(const std::vector<std::string>& lowTexts, int lowLast, int highLast,
                         const std::vector<std::string>& highTexts) {
  // Both bounds are handed over before either is applied, and the cursor is reset last, once both
  // ends have been applied.
  engine_->SetRangeStart(lowTexts, lowLast);
  engine_->SetRangeEnd(highTexts, highLast);
  engine_->ApplyRangeStart();
  engine_->ApplyRangeEnd();
  engine_->ResetCursor();
}

bool TmtbIFace::GetFieldValidity(int i, int kind, int maxLength, std::string& dest) const {
  const TMTFieldDesc& f = engine_->FieldDesc(i);
  std::string text;
  switch (kind) {
    case 0:
      // A rule the field lacks returns false before dest is touched, so the caller's text stays as
      // it was.
      if (!f.required) return false;
      text = mtmsg::TrueText;
      break;
    case 1:
      if (!f.hasDefault) return false;
      text = f.defaultText;
      break;
    case 2:
      if (!f.hasMin) return false;
      text = f.minText;
      break;
    case 3:
      if (!f.hasMax) return false;
      text = f.maxText;
      break;
    default:
      return false;
  }
  dest = gbk::Cut(text, maxLength < 0 ? 0 : static_cast<std::size_t>(maxLength));
  return true;
}

std::int64_t TmtbIFace::BlobOperation(int op, int field, void* data, TBlob*& blob, std::int64_t count,
                                      std::int64_t position) {
  if (op == 0) {
    TBlob* opened = nullptr;
    // The engine takes position before count, the reverse of this method's order. blob is
    // overwritten even when nothing was opened, and then holds null.
    engine_->BlobOperation(0, field, position, count, nullptr, data, &opened);
    blob = opened;
    return opened ? 1 : 0;
  }
  return engine_->BlobOperation(op, field, position, count, blob, data);
}

void TmtbIFace::GetIndexInfo(int i, std::string& name, int& options, int maxLength, std::string& fields,
                             int fieldsMax) const {
  if (i < 0 || i >= engine_->IndexCount()) throw Exception(mtmsg::InvalidIndexNo);
  const TMTIndexDesc& d = engine_->IndexDesc(i);
  name = gbk::Cut(d.name, maxLength < 0 ? 0 : static_cast<std::size_t>(maxLength));
  options = d.options & 0xFF;
  std::string list;
  for (int j = 0; j < d.fieldCount; ++j) {
    // Two fields A and B come out as A;B.
    if (j) list += ";";
    list += engine_->FieldDesc(d.fields[j]).name;
  }
  fields = gbk::Cut(list, fieldsMax < 0 ? 0 : static_cast<std::size_t>(fieldsMax));
}
