/*
 * Pins the exact text that expressions yield as SQL, as filter text and as the FROM clause of a
 * registration tree. The expression tests set a text on a sample record and compare the whole
 * string, so spaces and parentheses count. The registration test builds its tree by hand and needs
 * no expression. A change of spelling in the writers has to be matched here.
 */
#include <gtest/gtest.h>

#include "expr/exprsqlreg.h"
#include "expr/exprtest_support.h"

namespace {

struct SqlCase {
  int kind;
  const char* text;
  const char* sql;  // nullptr: not translatable
};

// Each case is a server kind, an expression and its SQL. The same text recurs under several kinds
// to show where they part: S $ 'abc' > 0 has three spellings for 4, 5 and 7 and none for 6.
TEST(ExprSql, SpellingsPerServerKind) {
  const SqlCase cases[] = {
      {2, "A > 1", nullptr},
      {5, "S = 'ab*'", "(ISNULL( S, '') LIKE 'ab%')"},
      {5, "'ab*' = S", "('ab*' = ISNULL( S, ''))"},  // the star of the left is no pattern
      {5, "S <> 'ab*'", "(ISNULL( S, '') NOT LIKE 'ab%')"},
      {7, "A % 3", "MOD( NVL( A, 0), 3)"},
      {7, "A % 3 = 1", "(MOD( NVL( A, 0), 3) = 1)"},
      {5, "A % 3 = 1", "((ISNULL( A, 0) % 3) = 1)"},
      {5, "空字段(A)", "( A IS NULL)"},
      {5, "L", "(L = :TRUE)"},
      {4, "S $ 'abc' > 0", "(LOCATE('abc', ISNULL( S, '')) > 0)"},
      {5, "S $ 'abc' > 0", "(CHARINDEX(ISNULL( S, ''), 'abc') > 0)"},
      {7, "S $ 'abc' > 0", "(INSTR('abc', NVL( S, '')) > 0)"},
      {6, "S $ 'abc' > 0", nullptr},
      {6, "A > 1", "(A > 1)"},
      {5, "D = #2003-01-05", "(ISNULL( D, CAST('1899-12-30' AS datetime)) = '2003-01-05')"},
      {7, "T > #2003-01-05 8:30:00",
       "(NVL( T, TO_TIMESTAMP('1899-12-30 00:00:00', 'YYYY-MM-DD HH:MI:SS')) > '2003-01-05 08:30:00')"},
      {5, "L = M", "((((L = :TRUE)) and ((M = :TRUE))) or (( not((L = :TRUE))) and ( not((M = :TRUE)))))"},
      {5, ".NOT. (A > 1) .AND. .T.", "((NOT (ISNULL( A, 0) > 1)) AND (1=1))"},
      {5, "S = 'O''Neil'", "(ISNULL( S, '') = 'O''Neil')"},
      {5, "&^1 = S", "('v1' = ISNULL( S, ''))"},
      {4, "年(D) = 2003", "(YEAR( ISNULL( D, CAST('1899-12-30' AS datetime))) = 2003)"},
      {7, "年(D) = 2003", "(Extract(YEAR FROM NVL( D, TO_DATE('1899-12-30', 'YYYY-MM-DD'))) = 2003)"},
      {5, "子串(S, 1, 2) = 'ab'", "('ab' = SUBSTRING( ISNULL( S, ''), 1, 2))"},
      {5, "子串(S, 2) = 'bc'", nullptr},
      {5, "选值(L, 1, 2) = 1", "((CASE WHEN (L = :TRUE) THEN 1 ELSE 2 END) = 1)"},
      {4, "取整(F) = 2", "(\"TRUNCATE\"( ISNULL( F, 0.0) , 0) = 2)"},
      {5, "舍入(F) = 2", "(CAST(ROUND( ISNULL( F, 0.0) , 0, 0) AS INT) = 2)"},
      {5, "&&DATE > T", "(GetDate() > ISNULL( T, CAST('1899-12-30 00:00:00' AS datetime)))"},
      {6, "&&DATE > T", nullptr},
      {5, "拼音(S) = 'a'", nullptr},
      {5, "S @ 'a' = 1", nullptr},
      {5, "S .LIKE. 'a%'", "(ISNULL( S, '') LIKE 'a%')"},
      {5, "年(D) = 2003 .AND. .NOT. 空字段(N)",
       "((YEAR( ISNULL( D, CAST('1899-12-30' AS datetime))) = 2003) AND (NOT ( N IS NULL)))"},
      {7, "年(D) = 2003 .AND. .NOT. 空字段(N)",
       "((Extract(YEAR FROM NVL( D, TO_DATE('1899-12-30', 'YYYY-MM-DD'))) = 2003) AND (NOT ( N IS NULL)))"},
      // The argument of 空字段 and a plain use of the same field are written each in its own way.
      {5, "A > 0 .OR. 空字段(A)", "((ISNULL( A, 0) > 0) OR ( A IS NULL))"},
      {5, "空字段(A) .OR. A = 0", "(( A IS NULL) OR (ISNULL( A, 0) = 0))"},
      {5, "空字段(L) .OR. L", "(( L IS NULL) OR (L = :TRUE))"},
  };
  // Environment, context and expression are built anew for each case, so neither the kind nor a
  // parsed text carries over to the next.
  for (const auto& c : cases) {
    TTestEnvironment env;
    env.Kind = c.kind;
    TEnvironmentContext context(&env);
    TRecordExpression e(&context);
    FillSampleRecord(e);
    e.SetText(c.text);
    // Starts out filled so that a refused translation must be seen to clear it; with an empty
    // string the check below would prove nothing.
    std::string sql = "previous";
    const bool ok = e.TranslateToSQL(sql, nullptr);
    if (c.sql) {
      EXPECT_TRUE(ok) << c.kind << " " << c.text;
      EXPECT_EQ(sql, c.sql) << c.kind << " " << c.text;
    } else {
      EXPECT_FALSE(ok) << c.kind << " " << c.text << " -> " << sql;
      EXPECT_EQ(sql, "");
    }
  }
}

// Translates the same expression before and after the registration gets a child. The field is bare
// at first and becomes Z_0.A once there is a join, and the second call must replace the first
// text, not add to it.
TEST(ExprSql, FieldsTakeTheAliasOfAJoinedRegistration) {
  TTestEnvironment env;
  env.Kind = 5;
  TEnvironmentContext context(&env);
  TRecordExpression e(&context);
  FillSampleRecord(e);
  e.SetText("A > 1");
  TExprToSQLReg reg;
  std::string sql;
  ASSERT_TRUE(e.TranslateToSQL(sql, &reg));
  EXPECT_EQ(sql, "(ISNULL( A, 0) > 1)");
  reg.AddChild();
  ASSERT_TRUE(e.TranslateToSQL(sql, &reg));
  EXPECT_EQ(sql, "(ISNULL( Z_0.A, 0) > 1)");
}

TEST(ExprSql, FilterText) {
  const struct {
    const char* text;
    const char* expected;
    // Cases that leave this out get "---". The two with "B01" show that an alias written in the
    // text blocks the filter, while an own alias that is not written does not.
    const char* ownAlias = "---";
  } cases[] = {
      {"年(D) = 2003 .AND. .NOT. 空字段(N)", "((Year(D) = 2003) and ( not (N IS NULL)))"},
      {"S $ 'abc' > 0", ""},
      {"[B01.1]A > 1", ""},
      {"S| = 'x'", ""},
      {"S = 'O''Neil'", "(S = 'O''Neil')"},
      {"S = 'a'^P'b'", "(S = 'a\r\nb')"},
      {"D > #2003-01-05", "(D > '2003/01/05')"},
      {"T < #2003-01-05 8:30:00", "(T < '2003/01/05 08:30:00')"},
      {".T.", " (1=1) "},
      {"L = .F.", "(L =  FALSE )"},
      {"F * 2 >= 1.5 .OR. A - 1 <> 3", "(((F * 2) >= 1.5) or ((A - 1) <> 3))"},
      {"子串(S, 2) = 'bc'", "(SubString(S, 2) = 'bc')"},
      {"大写(删空格(S)) = 'ABC'", "(Upper(Trim(S)) = 'ABC')"},
      {"A % 2 = 1", ""},
      {"S .LIKE. 'a%'", ""},
      {"&^1 = S", "('v1' = S)"},
      {"&&DATE > T", "( GetDate()  > T)"},
      {"拼音(S) = 'abc'", ""},
      {"[B01]S = 'x'", "", "B01"},  // a field written with an alias
      {"S = 'x'", "(S = 'x')", "B01"},
  };
  // One environment serves all cases here, since the filter text does not depend on the server
  // kind; the expression is still new for each.
  TTestEnvironment env;
  TEnvironmentContext context(&env);
  for (const auto& c : cases) {
    TRecordExpression e(&context);
    FillSampleRecord(e);
    e.OwnAlias = c.ownAlias;
    e.Masters["B01"] = "---";
    e.SetText(c.text);
    EXPECT_EQ(e.GetFilterText(), c.expected) << c.text;
  }
}

// Builds a root with two children and a grandchild, then checks numbering, lookup, select aliases
// and the nested joins in turn. The steps build on each other: the final clause contains the
// select expressions registered halfway through.
TEST(ExprSqlReg, IdsAliasesAndFromClause) {
  TExprToSQLReg root;
  root.FromText = "A01";
  EXPECT_EQ(root.GetFromClause(), "A01 AS Z_0\r\n");
  EXPECT_EQ(root.Root(), &root);

  TExprToSQLReg* b = root.AddChild();
  TExprToSQLReg* c = root.AddChild();
  TExprToSQLReg* grand = b->AddChild();
  EXPECT_EQ(b->ID(), 1);
  EXPECT_EQ(c->ID(), 2);
  // Numbers run through the whole tree in order of creation, not per parent, so the grandchild
  // follows its parent's sibling with 3. The aliases Z_n therefore stay distinct across nested
  // selects.
  EXPECT_EQ(grand->ID(), 3);
  EXPECT_EQ(grand->Root(), &root);
  EXPECT_EQ(grand->Parent(), b);
  EXPECT_EQ(c->GetAlias(), "Z_2");

  b->FromText = "B01";
  c->FromText = "C01";
  EXPECT_EQ(root.IndexOfChild("C01"), 1);
  // The lookup by FROM text is case-sensitive and gives -1 when nothing matches.
  EXPECT_EQ(root.IndexOfChild("c01"), -1);

  // Registering the same select expression twice keeps one entry.
  auto reg = [&](TExprToSQLReg* r, const std::string& expr) {
    // Looks the expression up before adding it; AddSelectExpr is called just for a new one.
    const int i = r->IndexOfSelectExpr(expr);
    return i >= 0 ? r->GetSelectAlias(i) : r->AddSelectExpr(expr);
  };
  // The alias joins the index of the expression, the number of the registration and its FROM text:
  // index 0 in registration 1 on B01 gives SE0_1B01.
  EXPECT_EQ(reg(b, "SUM(X)"), "SE0_1B01");
  EXPECT_EQ(reg(b, "SUM(X)"), "SE0_1B01");
  EXPECT_EQ(reg(b, "MAX(Y)"), "SE1_1B01");
  EXPECT_EQ(b->GetSelectCount(), 2);
  EXPECT_EQ(b->GetSelectList(), "(SUM(X)) AS SE0_1B01,\r\n(MAX(Y)) AS SE1_1B01");
  EXPECT_EQ(c->GetSelectList(), "");

  b->KeySelect = "Z_1.K";
  b->GroupByKeys = "Z_1.K";
  // Within a child's select its table is Z_1; outside, the finished select is known as J_Z_1. The
  // join condition therefore uses the J_ name for the child and the plain alias for the parent.
  b->JoinCondition = "J_Z_1.K = Z_0.K";
  c->KeySelect = "Z_2.K";
  c->GroupByKeys = "Z_2.K";
  c->JoinCondition = "J_Z_2.K = Z_0.K";
  c->WhereText = "Z_2.V > 0";
  grand->FromText = "D01";
  grand->KeySelect = "Z_3.K";
  grand->GroupByKeys = "Z_3.K";
  grand->JoinCondition = "J_Z_3.K = Z_1.K";
  // The grandchild's join stands inside the select of b, before its GROUP BY, while b and c are
  // joined side by side at the root. Only c has a WHERE part, as it alone was given a WhereText.
  EXPECT_EQ(root.GetFromClause(),
            "A01 AS Z_0\r\n"
            " LEFT OUTER JOIN \r\n( SELECT Z_1.K\r\n , (SUM(X)) AS SE0_1B01,\r\n(MAX(Y)) AS SE1_1B01\r\n"
            " FROM \r\nB01 AS Z_1\r\n"
            " LEFT OUTER JOIN \r\n( SELECT Z_3.K\r\n FROM \r\nD01 AS Z_3\r\n GROUP BY \r\n  Z_3.K)\r\n"
            " AS J_Z_3\r\n ON ( J_Z_3.K = Z_1.K ) \r\n"
            " GROUP BY \r\n  Z_1.K)\r\n AS J_Z_1\r\n ON ( J_Z_1.K = Z_0.K ) \r\n"
            " LEFT OUTER JOIN \r\n( SELECT Z_2.K\r\n FROM \r\nC01 AS Z_2\r\n WHERE \r\n ( Z_2.V > 0\r\n )  GROUP BY \r\n  Z_2.K)\r\n"
            " AS J_Z_2\r\n ON ( J_Z_2.K = Z_0.K ) \r\n");

  // The parameters are expected in the order given, with name and value kept together.
  root.AssignParams({{"P1", 3, Variant(5)}, {"P2", 1, Variant("x")}});
  ASSERT_EQ(root.Params.size(), 2u);
  EXPECT_EQ(root.Params[1].Name, "P2");
  EXPECT_EQ(root.Params[1].Value.AsString(), "x");
}

}  // namespace
