/*
 * Runs the record deleter's reconcile step directly, with no update or server behind it. The
 * fixture builds a client dataset of three field kinds and registers them as the fields to look at
 * under one title. Row posts a record, and Ask passes the dataset with an update status to the
 * deleter and returns the action it chose. The tests vary the row's contents, the status and the
 * title.
 */
#include "report/form/reconcile.h"

#include <gtest/gtest.h>

namespace {

// The record deleter alone, over a small dataset with a text, a memo and a picture field.
class Deleter : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.FieldDefs().Add("NAME", ftString, 10);
    ds.FieldDefs().Add("NOTE", ftMemo);
    ds.FieldDefs().Add("PHOTO", ftGraphic);
    ds.CreateDataSet();
    deleter.SetNullFields("成员", "NAME;NOTE;PHOTO");
  }

  TRecordReconcileAction Ask(TUpdateStatus status, const std::string& title = "成员") {
    // Starts from raApply, so a deleter that leaves the action alone shows up as raApply.
    TRecordReconcileAction action = raApply;
    deleter.DoReconcile(title, "T", status, ds, action);
    return action;
  }

  void Row(const Variant& name, const Variant& note, const Variant& photo) {
    ds.Append();
    ds.FieldByName("NAME")->SetAsVariant(name);
    ds.FieldByName("NOTE")->SetAsVariant(note);
    if (!photo.IsNull()) ds.FieldByName("PHOTO")->SetAsVariant(photo);
    ds.Post();
  }

  TKXClientDataSet ds;
  TReconcileRecordDeleter deleter;
};

TEST_F(Deleter, AnInsertedRowIsDroppedWhenEveryListedFieldIsEmpty) {
  struct Case {
    const char* name;
    Variant text, memo, photo;
    bool dropped;
  };
  const Case cases[] = {
      {"all null", Variant::Null(), Variant::Null(), Variant::Null(), true},
      {"blank texts", Variant("  "), Variant(""), Variant::Null(), true},
      {"a name", Variant("张"), Variant::Null(), Variant::Null(), false},
      {"a memo", Variant::Null(), Variant("x"), Variant::Null(), false},
      {"a picture without any text", Variant::Null(), Variant::Null(), Variant::FromBytes("\x89PNG"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves the row posted next as the sole one in the dataset.
    ds.EmptyDataSet();
    Row(c.text, c.memo, c.photo);
    EXPECT_EQ(Ask(TUpdateStatus::usInserted), c.dropped ? raDrop : raApply);
    EXPECT_EQ(Ask(TUpdateStatus::usDeleted), raApply);  // a deletion is never changed
  }
}

TEST_F(Deleter, TitlesWithoutAnEntryAreLeftAlone) {
  Row(Variant::Null(), Variant::Null(), Variant::Null());
  EXPECT_EQ(Ask(TUpdateStatus::usInserted, "其他"), raApply);
  EXPECT_EQ(Ask(TUpdateStatus::usInserted), raDrop);
  // Registering an unknown field is expected to pass; the exception comes when the row is looked
  // at.
  deleter.SetNullFields("成员", "NOSUCH");
  EXPECT_THROW(Ask(TUpdateStatus::usInserted), Exception);
}

}  // namespace
