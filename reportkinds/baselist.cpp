/*
 * Lays out list reports whose body rows come from walking a dataset tree, merging cells over
 * groups and adding total rows. A chain of levels, outermost first, moves the data and raises
 * Break flags where groups end; one kind of chain takes its levels from nested datasets, the other
 * from fields of a single dataset. The walk evaluates the body contents, moves the chain on, then
 * reads the flags to close blocks and insert total rows, handing both to a sink that prints or
 * exports. Pages must first be walked in order, because each one leaves the bookmark and totals
 * the next starts from.
 */
#include "reportkinds/baselist.h"

#include <algorithm>

#include "base/format.h"
#include "data/dbtreeexpr.h"
#include "db/dataset.h"
#include "db/field.h"
#include "report/classreg.h"
#include "report/excel.h"

namespace reportkinds {

namespace {

// A border or background without a format object still yields a usable record, so the export sink
// can pass the result on without testing for null.
TLineFormatRecord LineOf(const TBorder& b) { return b.Format() ? b.Format()->Rec : ClearLineFormat(); }
TBGFormatRecord BGOf(const TCell& c) { return c.Background().Format() ? c.Background().Format()->Rec : DefaultBGFormat(); }

// A missing node, a missing dataset and a closed one all count as ended, so the walks stop there
// instead of reading from them.
bool AtEnd(TClientDS* node) {
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  return !ds || !ds->Active() || ds->Eof();
}

// Moves the node's dataset one record on; true when it reached its end.
bool Step(TClientDS* node) {
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  if (!ds || !ds->Active()) return true;
  ds->Next();
  return ds->Eof();
}

// Restores the positions of a subtree when leaving, also by an exception.
class TTreePositions {
 public:
  explicit TTreePositions(TClientDS* node) : node_(node) {
    if (node_) GetDSTreeBookmark(node_, marks_);
  }
  ~TTreePositions() {
    // A destructor is noexcept by default, so an exception leaving this one would end the program.
    try {
      if (node_) GotoDSTreeBookmark(node_, marks_);
    } catch (...) {
      // Left by an exception already on its way, or a record gone meanwhile: the walk's
      // own error (if any) is the one to report, so a failed return stays quiet.
    }
  }
  TTreePositions(const TTreePositions&) = delete;
  TTreePositions& operator=(const TTreePositions&) = delete;

 private:
  TClientDS* node_;
  TClientDSBookmark marks_;
};

}  // namespace

// ---------------------------------------------------------------- the chain

TBaseRptLinkPoint* TBaseRptLinks::GetPoint(int index) const {
  // Out-of-range indexes give null. Contents rely on this, since they keep an index that can
  // outlive the point it referred to.
  return index >= 0 && index < Count() ? points_[static_cast<std::size_t>(index)].get() : nullptr;
}

int TBaseRptLinks::Add(std::unique_ptr<TBaseRptLinkPoint> point) {
  Updating(*this, [&] { points_.push_back(std::move(point)); });
  return Count() - 1;
}

TBaseRptLinkPoint* TBaseRptLinks::AddNew() { return GetPoint(Add(CreatePoint())); }

TBaseRptLinkPoint* TBaseRptLinks::InsertFirst() {
  auto p = CreatePoint();
  TBaseRptLinkPoint* raw = p.get();
  Insert(std::move(p), 0);
  return raw;
}

void TBaseRptLinks::Insert(std::unique_ptr<TBaseRptLinkPoint> point, int index) {
  // An index outside the chain is pulled to the nearest end. Points behind the new one move up by
  // one, while the indexes stored in contents do not move with them.
  index = std::clamp(index, 0, Count());
  Updating(*this, [&] { points_.insert(points_.begin() + index, std::move(point)); });
}

void TBaseRptLinks::RemoveLast() {
  if (!points_.empty()) Updating(*this, [&] { points_.pop_back(); });
}

// Removal runs from the tail, so the indexes of the remaining levels stay valid. A negative index
// empties the chain.
void TBaseRptLinks::RemoveFrom(int index) {
  while (Count() > std::max(index, 0)) RemoveLast();
}

void TBaseRptLinks::Clear() {
  if (!points_.empty()) Updating(*this, [&] { points_.clear(); });
}

void TBaseRptLinks::ClearBreaks(int from) {
  for (int i = std::max(from, 0); i < Count(); ++i) points_[static_cast<std::size_t>(i)]->Break = false;
}

// Raises the flag on the given level and all deeper ones, because a group that ends also ends the
// groups nested in it.
void TBaseRptLinks::SetBreaks(int from) {
  for (int i = std::max(from, 0); i < Count(); ++i) points_[static_cast<std::size_t>(i)]->Break = true;
}

// The level count is not stored, only one byte for Eof and one per level, so the chain must have
// as many levels as when SaveBreaks wrote the data.
void TBaseRptLinks::LoadBreaks(TStream& s) {
  Eof = s.ReadU8() != 0;
  for (auto& p : points_) p->Break = s.ReadU8() != 0;
}

void TBaseRptLinks::SaveBreaks(TStream& s) const {
  s.WriteU8(Eof ? 1 : 0);
  for (const auto& p : points_) s.WriteU8(p->Break ? 1 : 0);
}

TClientDS* TBaseRptLinks::Node() const { return Report ? Report->DataSource().GetClientDS() : nullptr; }

// ---------------------------------------------------------------- body content

TBaseListBodyContent::TBaseListBodyContent(TCell* cell) : TColumnarBodyContent(cell) {
  if (!Report() || !dynamic_cast<TBaseListReport*>(Report())) throw Exception("报表应为分组一览表基类");
}

TBaseListBodyContent::~TBaseListBodyContent() {
  expr_.reset();
  // Gives back the use taken in BindLevel. TrimLevels in the master-detail chain removes trailing
  // levels whose count is zero.
  if (TBaseRptLinkPoint* p = GetLinkPoint()) p->DecUse();
}

TBaseListReportForm* TBaseListBodyContent::ListForm() const {
  auto* r = dynamic_cast<TBaseListReport*>(Report());
  return r ? r->Lists : nullptr;
}

// Looks the point up by index on each call rather than keeping a pointer, so removing levels
// leaves null here and not a dangling reference.
TBaseRptLinkPoint* TBaseListBodyContent::GetLinkPoint() const {
  TBaseListReportForm* f = ListForm();
  return f && linkIndex_ >= 0 ? f->Links().GetPoint(linkIndex_) : nullptr;
}

void TBaseListBodyContent::SetClientDS(TClientDS* node) {
  // A null node still goes through while an alias is kept, so that the alias of a dataset that was
  // not found can be cleared.
  if (node == clientDS_ && (node || alias_.empty())) return;
  Updating(*this, [&] {
    // The expression was compiled against the old node and the total settings were checked against
    // that expression, so they all go together.
    expr_.reset();
    clientDS_ = node;
    exprText_.clear();
    totalType_ = 0;
    totalText_.clear();
    alias_ = node ? node->AliasName() : std::string();
  });
}

void TBaseListBodyContent::SetDataSetAlias(const std::string& alias) {
  TClientDS* root = ReportNode(*this);
  TClientDS* node = root && !alias.empty() ? root->FindByAlias(alias) : nullptr;
  SetClientDS(node);
  if (!node && !alias.empty()) alias_ = alias;  // kept, so the definition is saved as it was read
}

void TBaseListBodyContent::SetExpression(const std::string& text) {
  if (text == exprText_) return;
  if (text.empty()) {
    Updating(*this, [&] {
      exprText_.clear();
      expr_.reset();
    });
    return;
  }
  if (!clientDS_) throw Exception("没有设置表栏关联的数据库, 不能设置输出表达式");
  // Compiled before anything is changed: if the text does not compile, the exception leaves the
  // old expression and total settings in place.
  std::unique_ptr<TClientDSExpression> e = CompileOn(clientDS_, text);
  Updating(*this, [&] {
    // The total type was accepted for the result type of the old expression, so it has to be set
    // again after the new one.
    totalType_ = 0;
    totalText_.clear();
    expr_ = std::move(e);
    exprText_ = text;
  });
}

void TBaseListBodyContent::BindLevel(int index) {
  if (index == linkIndex_) return;
  TBaseListReportForm* f = ListForm();
  Updating(*this, [&] {
    // The old level is released before the index changes, because GetLinkPoint finds it through
    // that index. An index without a point is still stored but takes no use.
    if (TBaseRptLinkPoint* old = GetLinkPoint()) old->DecUse();
    linkIndex_ = index;
    if (TBaseRptLinkPoint* p = f ? f->Links().GetPoint(index) : nullptr) p->IncUse();
  });
}

void TBaseListBodyContent::SetLinkIndex(int index) { BindLevel(index < 0 ? -1 : index); }

// Type 0 means no total, 1 a sum, 2 an average and 3 a fixed text. Types 1 and 2 need a numeric
// expression, and changing the type drops the total text, so the text must be set afterwards.
void TBaseListBodyContent::SetTotalType(std::uint8_t type) {
  if (type == totalType_) return;
  if (type > 3) throw Exception("统计类型 " + IntToStr(type) + " 无效");
  if (type == 1 || type == 2) {
    // The compiled form may have been dropped, as RefreshReference does, while the text is still
    // there; it is rebuilt because the result type is needed for the check.
    if (!expr_ && !exprText_.empty() && clientDS_) expr_ = CompileOn(clientDS_, exprText_);
    if (!expr_) throw Exception("单元格没有输出表达式, 不可统计.");
    const TExprValueType t = expr_->GetResultType();
    if (t != evtInteger && t != evtFloat) throw Exception("表达式的结果类型不是数值类型, 不可统计.");
  }
  Updating(*this, [&] {
    totalType_ = type;
    totalText_.clear();
  });
}

void TBaseListBodyContent::SetTotalText(const std::string& text) {
  if (text == totalText_) return;
  if (totalType_ == 0) throw Exception("单元格没有统计类型, 不能设置统计标题或者数字格式");
  Updating(*this, [&] { totalText_ = text; });
}

// Sets the caption from the current record and adds the value to the running totals. Each call
// adds again, so the walk must call it just once per record for a statistic column.
void TBaseListBodyContent::Evaluate() {
  if (exprText_.empty()) {
    expr_.reset();
  } else if (!expr_) {
    try {
      expr_ = CompileOn(clientDS_, exprText_);
    } catch (const std::exception&) {
      // A text that does not compile is cleared as well, so the following records show an empty
      // cell without compiling it again.
      expr_.reset();
      exprText_.clear();
    }
  }
  TNotifyLock lock(*this);
  // Declared after the lock and therefore destroyed first: the dataset positions are put back
  // while the lock is still held.
  TTreePositions keep(clientDS_);
  if (!expr_) {
    SetCaption("");
    return;
  }
  SetCaption(expr_->CalcText(false));
  // An empty result is added to neither sum nor count. With an average over 10, empty and 20, the
  // sum is 30 and the count 2, giving 15.
  if (!IsStatistic() || Caption().empty()) return;
  // the value itself, not the text shown: no separators, no rounding
  TExprValueNode value;
  expr_->Calculate(value);
  const double x = value.ValueType == evtInteger ? value.Int : value.ValueType == evtFloat ? value.Float : 0.0;
  // The value goes into the sum of every enclosing level at once. With 5 and 7 in one inner group,
  // both the inner and the outer sum stand at 12; after the inner one is reset, a 3 in the next
  // group makes them 3 and 15.
  for (std::size_t k = 0; k < sums_.size(); ++k) {
    sums_[k] += x;
    if (totalType_ == 2) ++counts_[k];
  }
}

// A column at level n keeps one sum for each level 0 to n-1 that encloses it, so a column at level
// 2 has two and one at level 0 has none. Must run before LoadTotals, which checks the stored count
// against this size.
void TBaseListBodyContent::AllocTotals() {
  sums_.clear();
  counts_.clear();
  if (IsStatistic() && linkIndex_ > 0) {
    sums_.assign(static_cast<std::size_t>(linkIndex_), 0.0);
    counts_.assign(static_cast<std::size_t>(linkIndex_), 0);
  }
}

void TBaseListBodyContent::ResetTotals(int from) {
  for (int k = std::max(from, 0); k < TotalCount(); ++k) {
    sums_[static_cast<std::size_t>(k)] = 0;
    counts_[static_cast<std::size_t>(k)] = 0;
  }
}

double TBaseListBodyContent::GetTotal(int level) const {
  if (level < 0 || level >= TotalCount()) return 0;
  const auto k = static_cast<std::size_t>(level);
  if (totalType_ == 1) return sums_[k];
  // An average over no values gives 0 instead of dividing by zero.
  if (totalType_ == 2) return counts_[k] ? sums_[k] / counts_[k] : 0;
  return 0;
}

std::string TBaseListBodyContent::FormatTotal(double value) const {
  if (!totalText_.empty()) {
    try {
      return Format(totalText_, {value});
    } catch (const std::exception&) {
      // Dropped: a total format that does not take a number shows the plain number
      // below; a total is never left blank.
    }
  }
  return FloatToStr(value);
}

// The caption travels with the sums because a group may continue on the next page, where its
// column is not evaluated again until a new group begins. The counts are written for averages
// only, and LoadTotals reads by the same rule.
void TBaseListBodyContent::SaveTotals(TStream& s) const {
  s.WriteI32(TotalCount());
  WriteStreamString(s, Caption());
  for (double v : sums_) s.WriteDouble(v);
  if (totalType_ == 2)
    for (std::int32_t v : counts_) s.WriteI32(v);
}

void TBaseListBodyContent::LoadTotals(TStream& s) {
  const char* kBad = "内部错误　－　装载上页统计结果";
  try {
    // The count must match the sums allocated for this column; otherwise the reads after it would
    // take bytes belonging to another column.
    if (s.ReadI32() != TotalCount()) throw Exception(kBad);
    std::string caption;
    ReadStreamString(s, caption);
    {
      TNotifyLock lock(*this);
      SetCaption(caption);
    }
    for (double& v : sums_) v = s.ReadDouble();
    if (totalType_ == 2)
      for (std::int32_t& v : counts_) v = s.ReadI32();
  } catch (const std::exception&) {
    throw Exception(kBad);
  }
}

void TBaseListBodyContent::Assign(const TContent& source) {
  Updating(*this, [&] {
    TColumnarBodyContent::Assign(source);
    const auto& src = static_cast<const TBaseListBodyContent&>(source);
    // The order matters: setting the dataset clears the expression and the total, setting the
    // expression clears the total type, and the total text is refused while the type is 0.
    SetClientDS(src.clientDS_);
    if (!src.clientDS_) alias_ = src.alias_;
    SetExpression(src.exprText_);
    SetLinkIndex(src.linkIndex_);
    SetTotalType(src.totalType_);
    if (src.totalType_ != 0) SetTotalText(src.totalText_);
  });
}

void TBaseListBodyContent::LoadFromStream(TStream& s) {
  TColumnarBodyContent::LoadFromStream(s);
  std::string alias, expr;
  ReadStreamString(s, alias);
  ReadStreamString(s, expr);
  // the level the cell totals at sizes its sums
  const std::int32_t link = ReadReportInt(s, "统计层次", -1, TBaseRptLinks::kMaxLevels);
  const std::uint8_t type = s.ReadU8();
  std::string text;
  if (type != 0) ReadStreamString(s, text);
  // All fields are read before any is applied. They are then set in dependency order: dataset,
  // expression, level, total type and last the text, which SetTotalType clears.
  SetDataSetAlias(alias);
  if (clientDS_) {
    SetExpression(expr);
  } else {
    exprText_ = expr;  // no tree bound (a layout read without data): kept as read
  }
  SetLinkIndex(link);
  if (clientDS_) {
    SetTotalType(type);
  } else {
    totalType_ = type;
  }
  if (type != 0) totalText_ = text;
}

void TBaseListBodyContent::SaveToStream(TStream& s) {
  TColumnarBodyContent::SaveToStream(s);
  WriteStreamString(s, alias_);
  WriteStreamString(s, exprText_);
  s.WriteI32(linkIndex_);
  s.WriteU8(totalType_);
  if (totalType_ != 0) WriteStreamString(s, totalText_);
}

// Rewrites the alias and expression text through the reference map. Returns false only when they
// were rewritten, and true when there was nothing to map; in either case the compiled form is
// dropped and built again when needed.
bool TBaseListBodyContent::RefreshReference() {
  expr_.reset();
  if (exprText_.empty()) return true;
  TReportDataMap* map = ReferenceMapOf(*this);
  TReportDataMap* m = map ? FindMapNode(map, alias_) : nullptr;
  if (!m) return true;
  std::string mapped;
  if (!MapExpression(clientDS_, exprText_, m, mapped)) return true;
  alias_ = m->TargetNode ? m->TargetNode->AliasName() : alias_;
  exprText_ = mapped;
  return false;
}

// ---------------------------------------------------------------- the form

TBaseListReportForm::TBaseListReportForm(TEasyReport* report, int pageWidth, int pageHeight)
    : TColumnarReportForm(report, pageWidth, pageHeight) {
  // Registers the form with its report; the contents reach the chain of levels through this
  // pointer.
  if (auto* r = dynamic_cast<TBaseListReport*>(report)) r->Lists = this;
}

TBaseListReportForm::~TBaseListReportForm() {
  // the contents release their levels before the chain goes
  BodyGrid().Clear();
  // Cleared only while it still points here, so that another form registered in the meantime keeps
  // its place.
  if (auto* r = dynamic_cast<TBaseListReport*>(Report); r && r->Lists == this) r->Lists = nullptr;
}

// Kept out of the constructor because CreateLinks is virtual and a base constructor would not
// reach the override. CreateForm must call it before the form's levels are used.
void TBaseListReportForm::InitLinks() {
  links_ = CreateLinks();
  HookLinks();
}

// The handlers belong to one chain object, so they have to be attached again each time links_ is
// replaced.
void TBaseListReportForm::HookLinks() {
  links_->OnChange = [this](TNotifyClass*) { UpdateLinks(); };
  links_->OnChanging = [this](TNotifyClass*) { Changing(); };
}

void TBaseListReportForm::UpdateLinks() { Changed(); }

// KeepPageState attaches an object to a page's entry when more output follows, so a last entry
// without one marks the final page. No entries at all means that paging has not started.
bool TBaseListReportForm::PaginationComplete() const {
  const int n = Bookmarks.GetCount();
  return n > 0 && Bookmarks.GetObject(n - 1) == nullptr;
}

void TBaseListReportForm::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  // The contents must release their levels while the old chain still exists, so the body is
  // emptied before links_ is replaced.
  BodyGrid().Clear();
  links_ = CreateLinks();
  HookLinks();
  {
    TNotifyLock chain(*links_);
    // The chain precedes the body in the stream because the contents bind to its levels by index
    // while they are being read.
    links_->LoadFromStream(s);
  }
  TColumnarReportForm::LoadFromStream(s);
}

void TBaseListReportForm::RefreshReferences() {
  // The chain is remapped first, so the contents are refreshed against levels that already carry
  // the new names.
  if (ReferenceMap) links_->Remap(*ReferenceMap);
  TColumnarReportForm::RefreshReferences();
}

void TBaseListReportForm::SaveToStream(TStream& s) {
  links_->SaveToStream(s);
  TColumnarReportForm::SaveToStream(s);
}

// What a walk produces: text blocks and row lines.
struct TBaseListReportForm::TSink {
  virtual ~TSink() = default;
  virtual void SetShift(int k, int dx) = 0;
  // The content's text over [top, bottom] of its cell; row lines follow separately. first:
  // the block starts on the first row; last: it ends on the last row; closing: it is a
  // group's merged block ending above a total row (no line between it and what is above).
  virtual void Block(TCell& cell, TBaseListBodyContent& c, int top, int bottom, const std::string& text, bool first,
                     bool last, bool closing, const TLineFormat* pen) = 0;
  virtual void Line(TCell& cell, const TLineFormat* pen, int y) = 0;
  // A body cell without content: once at the start of a column set (row -1), and in each
  // total row.
  virtual void EmptyCell(TCell& cell, int row, int top, int bottom, bool last, const TLineFormat* pen) = 0;
};

// One page's walk over the records: the body's content cells, where the walk stands in the
// chain of group levels, and the total rows still to come.
struct TBaseListReportForm::TWalk {
  struct TItem {
    TCell* cell;
    TBaseListBodyContent* c;
  };

  TWalk(TBaseListReportForm& owner, TSink& out)
      : form(owner), sink(out), body(owner.BodyGrid()), rows(body.GetRowCount()), sets(owner.ColumnSets()),
        links(*owner.links_) {
    for (TCell* cell : body.Cells()) {
      // Cells holding some other kind of content end up in neither list, and the walk passes over
      // them.
      if (auto* c = dynamic_cast<TBaseListBodyContent*>(cell->Content())) items.push_back({cell, c});
      else if (!cell->Content()) empty.push_back(cell);
    }
  }

  // The level counts only while its point exists; an index left behind by a removed level reads as
  // -1, and the drawing steps skip such a column.
  static int Level(const TBaseListBodyContent& c) { return c.GetLinkPoint() ? c.LinkIndex() : -1; }
  static bool Broken(const TBaseListBodyContent& c) {
    TBaseRptLinkPoint* p = c.GetLinkPoint();
    return p && p->Break;
  }
  int RowTop(int r) const {
    int t = 0, b = 0;
    body.GetRowBounds(r, t, b);
    return t;
  }
  int RowBottom(int r) const {
    int t = 0, b = 0;
    body.GetRowBounds(r, t, b);
    return b;
  }
  bool DataEnded() const { return links.Eof || links.Count() == 0 || AtEnd(node); }
  // A level earns a total row only if a column deeper than it keeps sums, since a column holds
  // totals just for the levels outside its own.
  bool DeeperStatistic(int l) const {
    for (const TItem& it : items)
      if (Level(*it.c) > l && it.c->IsStatistic()) return true;
    return false;
  }

  void Start(int pageIndex);
  bool TotalRow(int k, int row, bool lastRow);
  const TLineFormat* DataRowPen() const;
  void DataRow(int row, bool lastRow);
  void KeepPageState(int pageIndex);

  TBaseListReportForm& form;
  TSink& sink;
  TColumnarBodyGrid& body;
  const int rows;
  const int sets;
  TBaseRptLinks& links;
  std::vector<TItem> items;
  std::vector<TCell*> empty;
  TClientDS* node = nullptr;
  bool hasTotals = false;
  // the record the walk stands on was evaluated already (page 0 evaluates its first one)
  bool evaluated = false;
  bool done = false;
  // The innermost level that may still need a total row, or -1 when the next row belongs to the
  // data. It counts down as the total rows are output and can be carried over to the next page.
  int pending = -1;
  int deepest = -1;
};

// Puts the data where the page starts and takes up the totals the page before carried.
void TBaseListReportForm::TWalk::Start(int pageIndex) {
  const int pages = form.Bookmarks.GetCount();
  // Page n starts from the bookmark of page n-1, so a page can be walked only when all pages
  // before it have left their entries.
  if (pageIndex < 0 || pageIndex > pages) throw Exception("不能打印");
  node = form.DataNode();
  if (pageIndex > 0) {
    TClientDSBookmark b;
    form.Bookmarks.GetBookmark(pageIndex - 1, b);
    GotoDSTreeBookmark(form.Bookmarks.ClientDS(), b);
  } else {
    links.First();
  }
  for (TItem& it : items) {
    // Sizes and zeroes the sums for this walk; LoadTotals below depends on these sizes.
    it.c->AllocTotals();
    if (it.c->IsStatistic()) hasTotals = true;
  }
  if (pageIndex == 0 && links.Count() > 0 && !links.Eof) {
    // No Break flag is raised at the start, so with totals DataRow would evaluate only the
    // innermost columns. Evaluating all of them here gives the outer columns their first captions.
    for (TItem& it : items) it.c->Evaluate();
    evaluated = true;
  }
  const auto* carried =
      pageIndex > 0 ? dynamic_cast<const TPageState*>(form.Bookmarks.GetObject(pageIndex - 1)) : nullptr;
  if (pageIndex == 0 || !hasTotals || !carried) {
    links.ResetEof();
    links.ClearBreaks(0);
    done = DataEnded();
    pending = -1;
    // Without carried state the previous page was the last. An entry with an empty state still
    // counts as carried, so pages of a report without totals go on from the bookmark.
    if (pageIndex > 0 && !carried) done = true;  // the page after the last one: nothing
  } else {
    TMemoryStream m(carried->Bytes);
    // The columns are read in the order KeepPageState wrote them, followed by the break flags and
    // the pending level; all three parts share one stream without markers.
    for (TItem& it : items) it.c->LoadTotals(m);
    try {
      links.LoadBreaks(m);
      pending = m.ReadI32();
    } catch (const std::exception&) {
      throw Exception("内部错误　－　装载上页统计结果");
    }
    // The level is used as an index into the chain, so a value outside it is refused before
    // TotalRow can use it.
    if (pending < -1 || pending >= links.Count()) throw Exception("内部错误　－　装载上页统计结果");
    done = links.Eof;
  }
  deepest = links.Count() - 1;
}

// The total row of the next group level that ended, when one is pending; False when the
// row is left for the data.
bool TBaseListReportForm::TWalk::TotalRow(int k, int row, bool lastRow) {
  if (!hasTotals || pending < 0) return false;
  const int top = RowTop(row), bottom = RowBottom(row);
  const TLineFormat* pen = nullptr;
  int found = -1, outer = -1;
  // Searches from the inner levels outwards for one that has ended and has something to total. If
  // levels 0, 1 and 2 broke and level 2 has a sum, this call finds 1, the next finds 0, and the
  // one after returns false.
  for (int l = pending; l >= 0; --l) {
    if (!links.GetPoint(l)->Break) continue;
    for (const TItem& it : items) {
      const int lv = Level(*it.c);
      if (lv == l && !pen) pen = it.c->LineFormat();
      else if (lv >= 0 && lv < l && Broken(*it.c) && lv > outer) {
        pen = it.c->LineFormat();
        outer = lv;
      }
    }
    if (DeeperStatistic(l)) {
      found = l;
      break;
    }
  }
  // When nothing is found this becomes -1, the state DataRow needs before it may evaluate the next
  // record.
  pending = found;
  if (found < 0) return false;
  const int L = found;
  for (const TItem& it : items) {
    // The merged block of the ended group closes at the top of this total row. On row 0 there is
    // nothing above it in this column set to close.
    if (Level(*it.c) != L || row == 0) continue;
    if (it.c->BlockStart < row)
      sink.Block(*it.cell, *it.c, RowTop(it.c->BlockStart), top, it.c->Caption(), it.c->BlockStart == 0, false, true,
                 pen);
    if (it.c->BlockStart != rows - 1) sink.Line(*it.cell, it.c->LineFormat(), top);
    it.c->BlockStart = row;
  }
  for (const TItem& it : items) {
    const int lv = Level(*it.c);
    if (lv < L) continue;
    std::string text;
    if (it.c->IsStatistic()) {
      const double v = it.c->GetTotal(L);
      // A column at the ended level itself keeps sums only for levels outside it, so its cell
      // stays blank here. A total of zero is printed only if the report asks for zero values.
      if (L < it.c->TotalCount() && (v != 0 || form.Report->OutputZeroValues)) text = it.c->FormatTotal(v);
      // The sum for this level starts anew with the next group, while the sums of levels further
      // out run on.
      it.c->ResetTotals(L);
    } else if (it.c->TotalType() == 3 && lv == L) {
      text = it.c->TotalText();
    }
    if (!it.cell->NoPrintContent && it.c->TotalType() != 0)
      sink.Block(*it.cell, *it.c, top, bottom, text, row == 0, lastRow, false, pen);
    if (!lastRow) sink.Line(*it.cell, pen ? pen : it.c->LineFormat(), bottom);
    // The next block of this column begins below the total row.
    it.c->BlockStart = row + 1;
  }
  // After the page's last row no later row can close the outer groups that have ended too, so
  // their text is output now, down to the top of this total row.
  if (lastRow && k == sets - 1) {
    for (const TItem& it : items) {
      const int lv = Level(*it.c);
      if (lv < 0 || lv >= L || !Broken(*it.c) || it.c->BlockStart >= row) continue;
      sink.Block(*it.cell, *it.c, RowTop(it.c->BlockStart), top, it.c->Caption(), it.c->BlockStart == 0, false, true,
                 pen);
      it.c->BlockStart = row;
    }
  }
  for (TCell* cell : empty) sink.EmptyCell(*cell, row, top, bottom, lastRow, pen);
  // The next call goes on with the next outer level; several groups ending together give one total
  // row each, inner before outer.
  --pending;
  return true;
}

// The line under a data row: that of the innermost level with totals, else of the outermost
// level that breaks there.
const TLineFormat* TBaseListReportForm::TWalk::DataRowPen() const {
  const TLineFormat* pen = nullptr;
  if (hasTotals) {
    int outer = -1;
    for (const TItem& it : items) {
      if (it.cell->NoPrintContent) continue;
      const int lv = Level(*it.c);
      if (lv == deepest && !pen) pen = it.c->LineFormat();
    }
    for (const TItem& it : items) {
      if (it.cell->NoPrintContent) continue;
      const int lv = Level(*it.c);
      // Among the outer levels that broke, the innermost one sets the line when there are totals;
      // without totals the outermost does. With levels 0 to 2 all broken, that is level 1 in the
      // first case and level 0 in the second.
      if (lv >= 0 && lv < deepest && Broken(*it.c) && lv > outer) {
        pen = it.c->LineFormat();
        outer = lv;
      }
    }
  } else {
    int outer = links.Count();
    for (const TItem& it : items) {
      if (it.cell->NoPrintContent) continue;
      const int lv = Level(*it.c);
      if (lv >= 0 && Broken(*it.c) && lv < outer) {
        pen = it.c->LineFormat();
        outer = lv;
      }
    }
  }
  return pen;
}

// A row of the next record (its values once, outer columns those of a new group), or an
// empty row after the data.
void TBaseListReportForm::TWalk::DataRow(int row, bool lastRow) {
  if (!done) {
    if (hasTotals && pending == -1) {
      // every record shows its own values and adds them once; outer columns take the
      // values of a new group
      for (TItem& it : items)
        if (!evaluated && (Broken(*it.c) || Level(*it.c) == deepest)) it.c->Evaluate();
      links.ClearBreaks(0);
    } else if (!hasTotals && !evaluated) {
      for (TItem& it : items) it.c->Evaluate();
    }
    evaluated = false;
    // The chain moves on before the row is drawn. The captions still hold the record just left,
    // while the flags now tell whether its groups ended, which decides where blocks close and
    // which line is used.
    links.Next();
    // The innermost level stands for the records themselves and gets no total row, so the search
    // starts one level further out. With a single level this is -1, and the data goes straight on.
    pending = links.Count() - 2;
  }
  const TLineFormat* pen = DataRowPen();
  if (done) return;
  const int bottom = RowBottom(row);
  for (TItem& it : items) {
    if (it.cell->NoPrintContent || Level(*it.c) < 0) continue;
    const int lv = Level(*it.c);
    // With totals, the innermost column closes on each row and TotalRow closes the outer ones.
    // Without totals, a column stays open until its group ends: three records of one group give
    // one block three rows high. The last row closes everything, as a block cannot run into the
    // next column set.
    const bool draw = hasTotals ? (lv == deepest || lastRow) : (Broken(*it.c) || lastRow);
    if (!draw) continue;
    sink.Block(*it.cell, *it.c, RowTop(it.c->BlockStart), bottom, it.c->Caption(), it.c->BlockStart == 0, lastRow,
               false, pen);
    if (!lastRow) sink.Line(*it.cell, pen ? pen : it.c->LineFormat(), bottom);
    it.c->BlockStart = row + 1;
  }
  // With totals the flags must survive this row, because TotalRow reads them to find the groups
  // that ended; they are then cleared before the next record is taken up.
  if (!hasTotals) links.ClearBreaks(0);
  done = DataEnded();
}

// The first walk of a page keeps where the next page starts: the totals and open groups
// it carries, or only that more pages follow.
void TBaseListReportForm::TWalk::KeepPageState(int pageIndex) {
  // Printing or exporting a page again leaves its entry alone; only the first walk of a page, when
  // its entry is the next one due, adds it.
  if (form.Bookmarks.GetCount() != pageIndex) return;
  const int i = form.Bookmarks.Add();
  bool open = false;
  // The data may have ended while total rows are still due. Any flag raised at or outside the
  // pending level then calls for another page even though no record is left.
  for (int l = 0; l <= pending && l < links.Count(); ++l) open = open || links.GetPoint(l)->Break;
  if (hasTotals && (!done || open)) {
    TMemoryStream m;
    for (const TItem& it : items) it.c->SaveTotals(m);
    links.SaveBreaks(m);
    m.WriteI32(pending);
    form.Bookmarks.SetObject(i, new TPageState(m.Bytes()));
  } else if (!done) {
    // more pages follow: the entry says so, though it carries no totals
    form.Bookmarks.SetObject(i, new TPageState(std::string()));
  }
}

void TBaseListReportForm::Walk(TSink& sink, int pageIndex, bool withData) {
  BindBookmarks();
  TWalk walk(*this, sink);
  // Without data, only the column set offsets are passed on and no record is touched.
  if (!withData) {
    for (int k = 0; k < walk.sets; ++k) sink.SetShift(k, ColumnSetOffset(k));
    return;
  }
  CheckBodyLayout();
  walk.Start(pageIndex);
  for (int k = 0; k < walk.sets; ++k) {
    sink.SetShift(k, ColumnSetOffset(k));
    for (TCell* cell : walk.empty) sink.EmptyCell(*cell, -1, cell->Top(), cell->Bottom(), false, nullptr);
    // Each column set starts its blocks at row 0 again. The captions are kept, so a group running
    // on from the set before shows its text again at the top.
    for (TWalk::TItem& it : walk.items) it.c->BlockStart = 0;
    for (int row = 0; row < walk.rows; ++row) {
      const bool lastRow = row == walk.rows - 1;
      if (!walk.TotalRow(k, row, lastRow)) walk.DataRow(row, lastRow);
    }
  }
  // Runs after the last row of the last column set, when the chain stands where the next page
  // begins.
  walk.KeepPageState(pageIndex);
}

void TBaseListReportForm::PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t withData, int scalePercent) {
  TColumnarReportForm::PrintPage(canvas, pageIndex, withData, scalePercent);
  struct TPrintSink : TSink {
    TCanvas& canvas;
    TWindowOrgGuard guard;
    explicit TPrintSink(TCanvas& c) : canvas(c), guard(c) {}
    void SetShift(int, int dx) override { guard.Shift(dx); }
    // Only the text is drawn here, inset by 10 units; the lines arrive separately through Line.
    void Block(TCell& cell, TBaseListBodyContent& c, int top, int bottom, const std::string& text, bool, bool, bool,
               const TLineFormat*) override {
      if (!text.empty()) DrawContentText(canvas, TRect{cell.Left() + 10, top + 10, cell.Right() - 10, bottom - 10}, text, c);
    }
    void Line(TCell& cell, const TLineFormat* pen, int y) override {
      if (pen) DrawLine(canvas, pen->GetPen(), TPoint{cell.Left(), y}, TPoint{cell.Right(), y});
    }
    void EmptyCell(TCell&, int, int, int, bool, const TLineFormat*) override {}
  } sink(canvas);
  Walk(sink, pageIndex, withData == 1);
}

void TBaseListReportForm::ExportPage(TOutToExcelPage& sheet, int pageIndex, std::uint8_t withData) {
  TColumnarReportForm::ExportPage(sheet, pageIndex, withData);
  struct TExportSink : TSink {
    TOutToExcelPage& sheet;
    TSheetOffsetGuard guard;
    explicit TExportSink(TOutToExcelPage& s) : sheet(s), guard(s) {}
    void SetShift(int, int dx) override { guard.Shift(dx); }
    void Block(TCell& cell, TBaseListBodyContent& c, int top, int bottom, const std::string& text, bool first, bool last,
               bool closing, const TLineFormat* pen) override {
      const TLineFormatRecord sep = pen ? pen->Rec : c.GetLineFormat();
      // The top edge is the cell's own border on the first row, nothing for a merged block closed
      // above a total row, and otherwise the content's line.
      const TLineFormatRecord t = first ? LineOf(cell.TopBorder()) : closing ? ClearLineFormat() : c.GetLineFormat();
      const TLineFormatRecord b = last ? LineOf(cell.BottomBorder()) : sep;
      const TRect r{cell.Left(), top, cell.Right(), bottom};
      if (text.empty())
        sheet.AddFrameRect(r, LineOf(cell.LeftBorder()), LineOf(cell.RightBorder()), t, b, BGOf(cell));
      else
        sheet.AddTextRect(r, LineOf(cell.LeftBorder()), LineOf(cell.RightBorder()), t, b, BGOf(cell), text,
                          c.GetFontRecord(), c.Alignment(), c.Options());
    }
    // Nothing to do, since the exported rectangles carry their edges themselves.
    void Line(TCell&, const TLineFormat*, int) override {}
    void EmptyCell(TCell& cell, int row, int top, int bottom, bool last, const TLineFormat* pen) override {
      if (row < 0) {
        sheet.AddEmptyCell(cell);
        return;
      }
      // a total row: a heavy black line above it, the chosen pen below it
      const TLineFormatRecord heavy;  // black, solid, 0.3 mm
      const TLineFormatRecord t = row > 0 && pen ? heavy : LineOf(cell.TopBorder());
      const TLineFormatRecord b = !last && pen ? pen->Rec : LineOf(cell.BottomBorder());
      sheet.AddFrameRect(TRect{cell.Left(), top, cell.Right(), bottom}, LineOf(cell.LeftBorder()),
                         LineOf(cell.RightBorder()), t, b, BGOf(cell));
    }
  } sink(sheet);
  Walk(sink, pageIndex, withData == 1);
}

void TBaseListReportForm::DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) {
  TColumnarReportForm::DrawDesign(canvas, pageIndex, scalePercent);
  DesignBodyColumns(canvas, [](const TColumnarBodyContent& c) {
    auto* l = dynamic_cast<const TBaseListBodyContent*>(&c);
    // The design view shows the expression text in brackets in place of values, so no record is
    // needed.
    return l ? "[" + l->ExprText() + "]" : std::string();
  });
}

void TBaseListReportForm::DesignBodyColumns(TCanvas& canvas,
                                            const std::function<std::string(const TColumnarBodyContent&)>& text) {
  TColumnarBodyGrid& body = BodyGrid();
  int top = 0, bottom = 0;
  body.GetRowBounds(0, top, bottom);
  TWindowOrgGuard guard(canvas);
  // Only the first body row is filled in, once for each column set.
  for (int k = 0; k < ColumnSets(); ++k) {
    guard.Shift(ColumnSetOffset(k));
    for (TCell* cell : body.Cells()) {
      auto* c = dynamic_cast<TColumnarBodyContent*>(cell->Content());
      if (!c) continue;
      const std::string t = text(*c);
      if (!t.empty()) DrawContentText(canvas, TRect{cell->Left() + 10, top + 10, cell->Right() - 10, bottom - 10}, t, *c);
      if (c->LineFormat())
        DrawLine(canvas, c->LineFormat()->GetPen(), TPoint{cell->Left(), bottom}, TPoint{cell->Right(), bottom});
      DrawClassBitmap(c, canvas, cell->GetMarkRect());
    }
  }
}

// ---------------------------------------------------------------- master-detail

std::unique_ptr<TBaseRptLinkPoint> TMDRptLinks::CreatePoint() { return std::make_unique<TMDRptLinkPoint>(this); }

// Removes unused levels from the tail only. An unused level between used ones stays, because
// deeper levels are addressed by index and are reached through it.
void TMDRptLinks::TrimLevels() {
  while (Count() > 0 && GetPoint(Count() - 1)->UseCount == 0) RemoveLast();
}

// Looks the nodes up again from their aliases. A level whose alias is not found gets null, which
// the walk treats as an ended dataset.
void TMDRptLinks::ResolveNodes() {
  TClientDS* root = Node();
  for (int i = 0; i < Count(); ++i) Level(i)->ClientDS = root ? root->FindByAlias(Level(i)->DataSetAlias) : nullptr;
}

// Returns the level for a dataset and extends the chain down to it if necessary, or returns -1 if
// it does not lie below the current deepest level. Unused trailing levels are dropped first, so
// the chain can grow along another branch.
int TMDRptLinks::AddLink(const std::string& alias) {
  TrimLevels();
  for (int i = 0; i < Count(); ++i)
    if (Level(i)->DataSetAlias == alias) return i;
  TClientDS* root = Node();
  if (!root) return -1;
  TClientDS* base = Count() > 0 ? root->FindByAlias(Level(Count() - 1)->DataSetAlias) : root;
  if (!base) return -1;
  TClientDS* node = base->FindByAlias(alias);
  if (!node) return -1;
  // the chain always starts at the report's node, as loading rebuilds it, so a stored
  // level index means the same dataset after loading
  std::vector<TClientDS*> path;
  // Collected from the dataset upwards and added in reverse. In an empty chain with A as the
  // report's node, B below A and C below B, asking for C adds A, B and C and returns 2.
  for (TClientDS* n = node; n && n != base; n = n->Parent()) path.push_back(n);
  if (Count() == 0) path.push_back(base);
  Updating(*this, [&] {
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      auto p = std::make_unique<TMDRptLinkPoint>(this);
      p->DataSetAlias = (*it)->AliasName();
      p->ClientDS = *it;
      Add(std::move(p));
    }
  });
  return Count() - 1;
}

void TMDRptLinks::Remap(TReportDataMap& map) {
  for (int i = 0; i < Count(); ++i) {
    TReportDataMap* m = FindMapNode(&map, Level(i)->DataSetAlias);
    // Once a level has no target, the levels below it go too, since they are details of the
    // dataset that was lost.
    if (!m || !m->TargetNode) {
      RemoveFrom(i);
      return;
    }
    Level(i)->DataSetAlias = m->TargetNode->AliasName();
    Level(i)->ClientDS = m->TargetNode;
  }
}

void TMDRptLinks::First() {
  // The nodes are resolved before the data is positioned, because everything after this reads
  // through them.
  ResolveNodes();
  ClearBreaks(0);
  Eof = false;
  DSTreeFirst(Node());
  // The first master may have no details. Unless empty masters are shown, the chain is moved on
  // until all levels stand on a record; if there is none, the report is empty.
  if (Count() > 0 && !ShowEmptyMasters && AtEnd(Level(Count() - 1)->ClientDS)) {
    if (NextFull() < 0) Eof = true;
  }
}

// Moves on to a position where all levels stand on a record, and returns the outermost level that
// moved or -1 at the end. With two levels and masters having 2, 0 and 1 details, the step after
// the second detail passes over the second master, stops on the third and returns 0.
int TMDRptLinks::NextFull() {
  const int deepest = Count() - 1;
  if (deepest < 0) return -1;
  if (!Step(Level(deepest)->ClientDS)) return deepest;
  int n = deepest;
  while (n >= 0 && AtEnd(Level(n)->ClientDS)) --n;
  while (n >= 0) {
    for (;;) {
      if (Step(Level(n)->ClientDS)) break;
      bool full = true;
      for (int d = n + 1; d <= deepest; ++d) full = full && !AtEnd(Level(d)->ClientDS);
      if (full) return n;
    }
    --n;
  }
  return -1;
}

void TMDRptLinks::Next() {
  if (Eof) return;
  if (Count() == 0) {
    Eof = true;
    return;
  }
  int L = Count() - 1;
  if (ShowEmptyMasters) {
    while (L >= 0 && Step(Level(L)->ClientDS)) --L;
  } else {
    L = NextFull();
  }
  if (L < 0) {
    Eof = true;
    // At the end all levels break, so the open blocks close and the last totals are output.
    L = 0;
  }
  SetBreaks(L);
}

void TMDRptLinks::LoadFromStream(TStream& s) {
  Clear();
  ShowEmptyMasters = s.ReadU8() != 0;
  std::string alias;
  ReadStreamString(s, alias);
  if (alias.empty()) return;
  TClientDS* root = Node();
  if (!root) {
    // no tree bound: the deepest level alone keeps the definition
    auto p = std::make_unique<TMDRptLinkPoint>(this);
    p->DataSetAlias = alias;
    Add(std::move(p));
    return;
  }
  TClientDS* node = root->FindByAlias(alias);
  if (!node) throw Exception("一览表关联的数据库不存在：" + alias);
  std::vector<TClientDS*> path;
  // The path stops at the report's node even if that has a parent of its own, so level 0 is the
  // same dataset here as in AddLink.
  for (TClientDS* n = node; n; n = n == root ? nullptr : n->Parent()) path.push_back(n);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    auto p = std::make_unique<TMDRptLinkPoint>(this);
    p->DataSetAlias = (*it)->AliasName();
    p->ClientDS = *it;
    Add(std::move(p));
  }
}

void TMDRptLinks::SaveToStream(TStream& s) {
  s.WriteU8(ShowEmptyMasters ? 1 : 0);
  // The alias of the deepest level is enough, as loading rebuilds the levels above it by following
  // the parents.
  WriteStreamString(s, Count() > 0 ? Level(Count() - 1)->DataSetAlias : std::string());
}

void TMDListBodyContent::SetLinkIndex(int index) {
  TBaseListReportForm* f = ListForm();
  auto* p = f && index >= 0 ? static_cast<TMDRptLinkPoint*>(f->Links().GetPoint(index)) : nullptr;
  if (index < 0 || !p) {
    BindLevel(-1);
    return;
  }
  // A cell with no dataset yet takes that of the level. One that already has a dataset must match,
  // so that its expression is read from the records its level steps through.
  if (!ClientDS() && DataSetAlias().empty()) {
    Updating(*this, [&] {
      TClientDS* root = ReportNode(*this);
      SetClientDS(root ? root->FindByAlias(p->DataSetAlias) : nullptr);
      BindLevel(index);
    });
    return;
  }
  if (p->DataSetAlias != DataSetAlias()) throw Exception("一览表中表达式使用的数据库必须与关联数据库相同");
  BindLevel(index);
}

void TMDListBodyCell::LoadContent(TStream& s) {
  TColumnarBodyGridCell::LoadContent(s);
  TContent* c = Content();
  if (c && !IsExactly<TMDListBodyContent>(c)) {
    // The content is removed before the error is raised, so the cell does not keep a content of
    // the wrong type.
    SetContent(nullptr);
    throw Exception("一览表表体单元格内容类型错误");
  }
}

std::unique_ptr<TCell> TMDListBodyGrid::CreateCell() { return std::make_unique<TMDListBodyCell>(Report); }

std::unique_ptr<TBaseRptLinks> TMDListReportForm::CreateLinks() { return std::make_unique<TMDRptLinks>(Report); }

std::unique_ptr<TColumnarBodyGrid> TMDListReportForm::CreateBodyGrid() {
  return std::make_unique<TMDListBodyGrid>(Report);
}

std::unique_ptr<TReportForm> TMDListReport::CreateForm(int pageWidth, int pageHeight) {
  auto f = std::make_unique<TMDListReportForm>(this, pageWidth, pageHeight);
  // The chain must exist before Init runs and before any content looks for its level.
  f->InitLinks();
  f->Init();
  return f;
}

// ---------------------------------------------------------------- grouped

TField* TGDRptLinkPoint::GetField() const {
  TClientDS* node = Links->Node();
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  if (!ds) throw Exception("分组表没有关联的数据库");
  return ds->FieldByName(fieldName_);
}

void TGDRptLinkPoint::SetFieldName(const std::string& name) {
  if (name == fieldName_) return;
  TClientDS* node = Links->Node();
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  // Without an open tree the name is taken unchecked, so a layout can be loaded without data;
  // GetField raises when no dataset is there.
  if (ds) ds->FieldByName(name);  // raises for a field the dataset does not have
  fieldName_ = name;
  Links->Changed();
}

// Takes the name without looking it up in the dataset; Remap uses it for names that come from the
// reference map.
void TGDRptLinkPoint::SetMappedFieldName(const std::string& name) {
  if (name == fieldName_) return;
  fieldName_ = name;
  Links->Changed();
}

void TGDRptLinks::Remap(TReportDataMap& map) {
  auto* form = Report ? dynamic_cast<TGDListReportForm*>(&Report->Form()) : nullptr;
  for (int i = 0; i < Count(); ++i) {
    const std::string old = Level(i)->FieldName();
    const int at = IndexOfMapField(map, old);
    if (at < 0) {
      RemoveFrom(i);
      return;
    }
    const std::string now = GetMapField(map, at).second;
    // The columns are renamed before the level. The level's change notification makes UpdateLinks
    // look columns up by field name, and a column still holding the old name would fall to the
    // innermost level.
    if (form)
      for (TCell* cell : form->BodyGrid().Cells())
        if (auto* c = dynamic_cast<TGDListBodyContent*>(cell->Content()); c && c->GroupFieldName == old)
          c->GroupFieldName = now;
    Level(i)->SetMappedFieldName(now);
  }
}

std::unique_ptr<TBaseRptLinkPoint> TGDRptLinks::CreatePoint() { return std::make_unique<TGDRptLinkPoint>(this); }

int TGDRptLinks::IndexOfField(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (Level(i)->FieldName() == name) return i;
  return -1;
}

void TGDRptLinks::AddField(const std::string& name) {
  auto p = std::make_unique<TGDRptLinkPoint>(this);
  p->SetFieldName(name);
  Add(std::move(p));
}

void TGDRptLinks::First() {
  Eof = false;
  DSTreeFirst(Node());
  ClearBreaks(0);
  if (AtEnd(Node())) Eof = true;
}

void TGDRptLinks::Next() {
  if (Eof) return;
  // The values are taken before the step, since afterwards the fields already read from the next
  // record. Only neighbouring records are compared, so equal values that are not adjacent form
  // separate groups.
  for (int i = 0; i < Count(); ++i) Level(i)->PrevValue = Level(i)->GetField()->AsVariant();
  Eof = Step(Node());
  if (Eof) {
    SetBreaks(0);
    return;
  }
  for (int i = 0; i < Count(); ++i) {
    if (!VariantsEqual(Level(i)->GetField()->AsVariant(), Level(i)->PrevValue)) {
      // The first level that differs breaks together with all deeper ones, even where their values
      // agree: going from (North, 1) to (South, 1) also starts a new inner group. If nothing
      // differs, no flag is raised.
      SetBreaks(i);
      return;
    }
  }
}

void TGDRptLinks::LoadFromStream(TStream& s) {
  Clear();
  const std::int32_t n = s.ReadI32();
  // The count is checked before the loop, so a damaged stream cannot make it add a huge number of
  // levels.
  if (n < 0 || n > kMaxLevels) RaiseReportFormatError("分组层数 " + IntToStr(n) + " 无效");
  for (std::int32_t i = 0; i < n; ++i) AddField(ReadStreamString(s));
}

void TGDRptLinks::SaveToStream(TStream& s) {
  s.WriteI32(Count());
  for (int i = 0; i < Count(); ++i) WriteStreamString(s, Level(i)->FieldName());
}

void TGDListBodyContent::SetLinkIndex(int index) {
  TBaseListReportForm* f = ListForm();
  auto* p = f && index >= 0 ? static_cast<TGDRptLinkPoint*>(f->Links().GetPoint(index)) : nullptr;
  // All levels group the same dataset, so each column is tied to the report's node. Switching from
  // another node clears its expression, as SetClientDS does.
  if (TClientDS* root = ReportNode(*this); root && ClientDS() != root) SetClientDS(root);
  if (!p) {
    GroupFieldName.clear();
    BindLevel(-1);
    return;
  }
  if (p->FieldName() != GroupFieldName) Updating(*this, [&] { GroupFieldName = p->FieldName(); });
  BindLevel(index);
}

void TGDListBodyCell::LoadContent(TStream& s) {
  TColumnarBodyGridCell::LoadContent(s);
  TContent* c = Content();
  if (c && !IsExactly<TGDListBodyContent>(c)) {
    SetContent(nullptr);
    throw Exception("分组表表体单元格内容类型错误");
  }
}

std::unique_ptr<TCell> TGDListBodyGrid::CreateCell() { return std::make_unique<TGDListBodyCell>(Report); }

std::unique_ptr<TBaseRptLinks> TGDListReportForm::CreateLinks() { return std::make_unique<TGDRptLinks>(Report); }

std::unique_ptr<TColumnarBodyGrid> TGDListReportForm::CreateBodyGrid() {
  return std::make_unique<TGDListBodyGrid>(Report);
}

// Binds each column again by field name after any change to the chain, as the indexes may have
// shifted. A column whose field is no longer a level goes to the innermost one, and with no levels
// left it gets -1 and loses its field name.
void TGDListReportForm::UpdateLinks() {
  Updating(*this, [&] {
    TGDRptLinks& links = GDLinks();
    for (TCell* cell : BodyGrid().Cells()) {
      auto* c = dynamic_cast<TGDListBodyContent*>(cell->Content());
      if (!c) continue;
      int l = links.IndexOfField(c->GroupFieldName);
      if (l < 0) l = links.Count() - 1;
      c->SetLinkIndex(l);
    }
  });
}

std::unique_ptr<TReportForm> TGDListReport::CreateForm(int pageWidth, int pageHeight) {
  auto f = std::make_unique<TGDListReportForm>(this, pageWidth, pageHeight);
  f->InitLinks();
  f->Init();
  return f;
}

}  // namespace reportkinds
