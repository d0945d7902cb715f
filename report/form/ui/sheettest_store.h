/*
 * Gives a form in-memory copies of a two-level dataset tree, so that edits land in the copies and
 * not in the source datasets. SetClientDS builds the copies and hands each to its node;
 * LoadFromDatabase must follow to give them rows. Two parallel vectors tie a copy to its node by
 * index, with the master at 0. The loader and the post handlers share busy_, which marks rows the
 * store is adding itself.
 */
#pragma once
// A plain working-copy store for the electronic form's tests and tools: one client dataset
// per node of the tree's top two levels, registered with its node, filled from the node
// datasets (the master's current record, the details of that record), every detail copy
// ending with the blank row ("QVFLAGFIELD" = 100); posting the blank row appends a new one.
// It keeps no file of its own.
#include <memory>
#include <vector>

#include "data/dbtree.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "report/form/ui/datasheet.h"

class TSheetTestStore : public TEFStore {
 public:
  ~TSheetTestStore() override { Unbind(); }

  void SetClientDS(TClientDS* root) override {
    // Binding the same root again keeps the present copies and their rows; a null root only
    // unbinds.
    if (root == root_) return;
    Unbind();
    root_ = root;
    if (!root) return;
    Add(root, false);
    for (int i = 0; i < root->GetChildCount(); ++i) Add(root->GetChild(i), true);
  }

  void PostAll() override {
    for (auto& c : copies_) c->CheckBrowseMode();
  }

  void LoadFromDatabase() override {
    busy_ = true;
    for (std::size_t i = 0; i < copies_.size(); ++i) {
      TKXClientDataSet& copy = *copies_[i];
      copy.First();
      while (!copy.IsEmpty()) copy.Delete();
      TDataSet* source = nodes_[i]->DataSet();
      const bool master = i == 0;
      if (source && source->Active()) {
        // The master's source stays on its current record, while a detail's source is walked from
        // first to last.
        if (master) {
          if (!source->IsEmpty()) CopyRecord(*source, copy);
        } else {
          for (source->First(); !source->Eof(); source->Next()) CopyRecord(*source, copy);
        }
      }
      if (!master) AppendBlank(copy);
      // Merging the log makes the loaded rows the baseline, so they do not count as pending
      // changes.
      copy.MergeChangeLog();
      copy.First();
    }
    busy_ = false;
  }

  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream&) override {}

  TKXClientDataSet& Copy(int i) { return *copies_.at(static_cast<std::size_t>(i)); }
  int Count() const { return static_cast<int>(copies_.size()); }

 private:
  void Add(TClientDS* node, bool detail) {
    auto copy = std::make_unique<TKXClientDataSet>();
    TDataSet* source = node->DataSet();
    for (int k = 0; k < source->Fields().Count(); ++k) {
      TField* f = source->Fields()[k];
      if (f->FieldKind() == TFieldKind::fkData) copy->FieldDefs().Add(f->FieldName(), f->DataType(), f->Size());
    }
    if (detail) copy->FieldDefs().Add(kBlankRowFlagField, ftInteger);
    copy->CreateDataSet();
    for (int k = 0; k < source->Fields().Count(); ++k)
      if (TField* d = copy->FindField(source->Fields()[k]->FieldName()))
        d->SetDisplayLabel(source->Fields()[k]->DisplayLabel());
    TKXClientDataSet* c = copy.get();
    copy->BeforePost = [this, c](TDataSet&) {
      // Rows being inserted leave here untouched. Otherwise the blank row that AppendBlank posts
      // would lose its flag at once.
      if (c->State() != TDataSetState::dsEdit) return;
      TField* flag = c->FindField(kBlankRowFlagField);
      pendingBlank_ = flag && !flag->IsNull() && flag->AsInteger() == kBlankRowFlag;
      if (pendingBlank_) flag->Clear();
    };
    copy->AfterPost = [this, c](TDataSet&) {
      if (busy_ || !pendingBlank_) return;
      pendingBlank_ = false;
      // Append moves the cursor to the new row, so the row just posted is made current again.
      // Posting blank row 3 of 3 adds row 4 and leaves the cursor on 3.
      const int recNo = c->RecNo();
      busy_ = true;
      AppendBlank(*c);
      c->SetRecNo(recNo);
      busy_ = false;
      if (OnBlankRowAppended) OnBlankRowAppended(*c);
    };
    node->SetStoreDataSet(copy.get());
    nodes_.push_back(node);
    copies_.push_back(std::move(copy));
  }

  static void AppendBlank(TDataSet& copy) {
    copy.Append();
    copy.FieldByName(kBlankRowFlagField)->SetAsInteger(kBlankRowFlag);
    copy.Post();
  }

  static void CopyRecord(TDataSet& source, TDataSet& dest) {
    dest.Append();
    for (int k = 0; k < source.Fields().Count(); ++k) {
      TField* f = source.Fields()[k];
      if (TField* d = dest.FindField(f->FieldName()); d && f->FieldKind() == TFieldKind::fkData)
        d->SetAsVariant(f->AsVariant());
    }
    dest.Post();
  }

  void Unbind() {
    // The nodes let go of the copies first, because clearing copies_ destroys the datasets they
    // point to.
    for (TClientDS* n : nodes_) n->SetStoreDataSet(nullptr);
    nodes_.clear();
    copies_.clear();
    root_ = nullptr;
  }

  TClientDS* root_ = nullptr;
  std::vector<TClientDS*> nodes_;
  std::vector<std::unique_ptr<TKXClientDataSet>> copies_;
  bool busy_ = false;
  bool pendingBlank_ = false;
};
