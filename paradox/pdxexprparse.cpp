// Scanner and parser of the expression language.
//
// The scanner is a hand-written automaton over the token rules below, in priority order;
// it takes the longest match and, among rules matching the same text, the first. It counts
// the matches it stacks per token as the table-driven scanner it replaces did, so a token
// of 1024 characters fails the same way.
//
//   1 name: a letter or high byte, then letters, digits, "_" and high bytes (a GBK
//     character is taken whole)                          keyword or IDENTIFIER
//   2 "[" any run without "[", "]" "]"                   IDENTIFIER (the text inside)
//   3 digits "." [digits] | "." digits | digits, each with an exponent "E" [[+-] digits],
//     optional for the first two forms                   FLOAT_LITERAL
//   4 digits                                             INTEGER_LITERAL
//   5,6 a text in ' or " (LF allowed, doubled quote = one quote)     STRING_LITERAL
//   7-22 , ( ) > < = <> >= <= . : * + - ^ /
//   23 "/*" a run without "*" "*/"                       COMMENT
//   24-26 space, LF, TAB; 27 any other character but LF and NUL: INVALID
//
// The parser is a recursive descent over the grammar with these precedence levels, lowest
// first, all left-associative but "^": AND OR XOR NOT; = <> < > <= >= BETWEEN IN LIKE;
// + - * / DIV MOD SHL SHR and the prefix - +; ^. The NOT of NOT BETWEEN, NOT IN and NOT LIKE
// ranks with AND, so "x AND y NOT LIKE 'a%'" is "(x AND y) NOT LIKE 'a%'". It keeps the
// count of entries the table-driven parser's stack would hold and fails where that one
// overflowed.

#include "paradox/pdxexprparse.h"

#include <algorithm>

#include "base/format.h"
#include "base/textcodec.h"

namespace {

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// GBK lead bytes run from 0x81 to 0xFE, so 0x80 and 0xFF count as single high bytes that begin no
// pair.
bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// The trail range overlaps ASCII: "[" (0x5B), "]" (0x5D), "^" (0x5E) and the letters can all be
// second bytes. The scanner therefore has to remember that it has just passed a lead byte.
bool IsTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

// IdFirst, IntFirst and their like are kept apart from Id and Int because a token of one character
// also matches rule 27, which changes the match count. The values start at 0, which leaves -1 free
// for Step to mean "no transition".
enum State {
  Start, IdFirst, IdFirstLead, Id, IdLead, BrOpen, Br, BrLead, BrClose, IntFirst, Int, FracDot, Dot, Frac, ExpE,
  ExpSign, ExpDigits, SqOpen, Sq, SqClose, DqOpen, Dq, DqClose, Comma, LParen, RParen, Gt, Ge, Lt, Ne, Le, Eq, Colon,
  Star, Plus, Minus, Caret, Slash, CmBody, CmStar, CmEnd, Space, NewLine, Tab, Other
};

struct Accept {
  int Count;  // rules that accept in the state
  int Rule;   // the first of them
};

// Gives the matches a state adds and the rule that wins. A single character such as "," matches
// its own rule and rule 27, hence 2; LF counts 1 because rule 27 excludes it. A lone "[" or quote
// matches rule 27 alone and so is INVALID, while states inside an unfinished token give 0.
Accept AcceptOf(State s) {
  switch (s) {
    case IdFirst:
    case IdFirstLead: return {2, 1};
    case Id:
    case IdLead: return {1, 1};
    case BrOpen:
    case SqOpen:
    case DqOpen:
    case Other: return {1, 27};
    case BrClose: return {1, 2};
    case IntFirst: return {2, 4};
    case Int: return {1, 4};
    case FracDot:
    case Frac:
    case ExpE:
    case ExpDigits: return {1, 3};
    case Dot: return {2, 16};
    case SqClose: return {1, 5};
    case DqClose: return {1, 6};
    case Comma: return {2, 7};
    case LParen: return {2, 8};
    case RParen: return {2, 9};
    case Gt: return {2, 10};
    case Lt: return {2, 11};
    case Eq: return {2, 12};
    case Ne: return {1, 13};
    case Ge: return {1, 14};
    case Le: return {1, 15};
    case Colon: return {2, 17};
    case Star: return {2, 18};
    case Plus: return {2, 19};
    case Minus: return {2, 20};
    case Caret: return {2, 21};
    case Slash: return {2, 22};
    case CmEnd: return {1, 23};
    case Space: return {2, 24};
    case NewLine: return {1, 25};
    case Tab: return {2, 26};
    default: return {0, 0};
  }
}

// A state missing here ends the match without reading a further byte. That matters because
// ReadChar may move on to the next line, and UnreadChar does not take the line number back. The
// list has to agree with Step: a state with transitions that is left out would cut its tokens
// short.
bool HasTransitions(State s) {
  switch (s) {
    case Start: case IdFirst: case IdFirstLead: case Id: case IdLead: case BrOpen: case Br: case BrLead:
    case IntFirst: case Int: case FracDot: case Dot: case Frac: case ExpE: case ExpSign: case ExpDigits:
    case SqOpen: case Sq: case DqOpen: case Dq: case Gt: case Lt: case Slash: case CmBody: case CmStar:
      return true;
    default:
      return false;
  }
}

// The next state, or -1 when the character leaves the automaton.
int Step(State s, unsigned char c) {
  switch (s) {
    case Start:
      if (IsLetter(c)) return IdFirst;
      if (c >= 0x80) return IsLead(c) ? IdFirstLead : IdFirst;
      if (IsDigit(c)) return IntFirst;
      switch (c) {
        case '[': return BrOpen;
        case '.': return Dot;
        case '\'': return SqOpen;
        case '"': return DqOpen;
        case ',': return Comma;
        case '(': return LParen;
        case ')': return RParen;
        case '>': return Gt;
        case '<': return Lt;
        case '=': return Eq;
        case ':': return Colon;
        case '*': return Star;
        case '+': return Plus;
        case '-': return Minus;
        case '^': return Caret;
        case '/': return Slash;
        case ' ': return Space;
        case '\n': return NewLine;
        case '\t': return Tab;
        case '\0': return -1;
        default: return Other;
      }
    case IdFirst:
    case Id:
      if (IsLetter(c) || IsDigit(c) || c == '_') return Id;
      if (c >= 0x80) return IsLead(c) ? IdLead : Id;
      return -1;
    case IdFirstLead:
    case IdLead:
      // The second byte of a double-byte character belongs to the name whatever it is.
      if (IsTrail(c) || IsDigit(c) || c == 0xFF) return Id;
      return -1;
    case BrLead:
      // After a lead byte, "]" is the second half of a character and does not close the name: 0x81
      // 0x5D "]" holds one character and then the bracket. A byte that cannot be a trail is judged
      // like any other byte in the brackets.
      if (IsTrail(c)) return Br;
      [[fallthrough]];
    case BrOpen:
    case Br:
      if (c == ']') return BrClose;
      if (c == '[' || c == '\0') return -1;
      return IsLead(c) ? BrLead : Br;
    case IntFirst:
    case Int:
      if (IsDigit(c)) return Int;
      if (c == '.') return FracDot;
      if (c == 'E' || c == 'e') return ExpE;
      return -1;
    case Dot:
      return IsDigit(c) ? Frac : -1;
    case FracDot:
    case Frac:
      if (IsDigit(c)) return Frac;
      if (c == 'E' || c == 'e') return ExpE;
      return -1;
    case ExpE:
      // "1E" is already a float by itself, but "1E+" needs a digit to follow; without one the
      // match falls back to "1E" and the sign becomes a token of its own.
      if (c == '+' || c == '-') return ExpSign;
      return IsDigit(c) ? ExpDigits : -1;
    case ExpSign:
    case ExpDigits:
      return IsDigit(c) ? ExpDigits : -1;
    case SqOpen:
    case Sq:
      if (c == '\'') return SqClose;
      return c == '\0' ? -1 : Sq;
    case DqOpen:
    case Dq:
      if (c == '"') return DqClose;
      return c == '\0' ? -1 : Dq;
    case Gt:
      return c == '=' ? Ge : -1;
    case Lt:
      if (c == '>') return Ne;
      return c == '=' ? Le : -1;
    case Slash:
      return c == '*' ? CmBody : -1;
    case CmBody:
      if (c == '*') return CmStar;
      return c == '\0' ? -1 : CmBody;
    case CmStar:
      return c == '/' ? CmEnd : -1;
    default:
      return -1;
  }
}

struct Keyword {
  const char* Name;
  int Code;
};

// Names stand in upper case, since LookupKeyword compares them with the upper-cased token. The
// search is linear, so the order of the entries carries no meaning.
const Keyword kKeywords[] = {
    {"AND", pdxtok::And},         {"AS", pdxtok::As},         {"BETWEEN", pdxtok::Between},
    {"BOOLEAN", pdxtok::BooleanKw}, {"CASE", pdxtok::Case},   {"CAST", pdxtok::Cast},
    {"DIV", pdxtok::Div},         {"ELSE", pdxtok::Else},     {"END", pdxtok::EndKw},
    {"ESCAPE", pdxtok::Escape},   {"FALSE", pdxtok::FalseKw}, {"FLOAT", pdxtok::FloatKw},
    {"IF", pdxtok::If},           {"IN", pdxtok::In},         {"INTEGER", pdxtok::IntegerKw},
    {"LIKE", pdxtok::Like},       {"MOD", pdxtok::Mod},       {"NOT", pdxtok::Not},
    {"OR", pdxtok::Or},           {"SHL", pdxtok::Shl},       {"SHR", pdxtok::Shr},
    {"STRING", pdxtok::StringKw}, {"THEN", pdxtok::Then},     {"TRUE", pdxtok::TrueKw},
    {"WHEN", pdxtok::When},       {"XOR", pdxtok::Xor},
};

int LookupKeyword(const std::string& text) {
  // The longest keyword has 7 characters, so a long name is turned away before it is copied and
  // upper-cased. The result 0 means "no keyword" and cannot clash, as no entry has that code.
  if (text.size() > 15) return 0;
  const std::string upper = pdxtext::Upper(text);
  for (const Keyword& k : kKeywords)
    if (upper == k.Name) return k.Code;
  return 0;
}

// Indexed by rule number, so the order must follow the rules listed at the top. Entries 0 to 6 are
// placeholders: Scan handles those rules itself and looks up 7 to 27 here.
const int kRuleCodes[] = {0,  0,  0,  0,  0,  0,  0,  pdxtok::Comma, pdxtok::LParen, pdxtok::RParen, pdxtok::GT,
                          pdxtok::LT, pdxtok::Eq, pdxtok::NEq, pdxtok::GTE, pdxtok::LTE, pdxtok::Dot, pdxtok::Colon,
                          pdxtok::Mult, pdxtok::Plus, pdxtok::Minus, pdxtok::Caret, pdxtok::Divide, pdxtok::Comment,
                          pdxtok::Space, pdxtok::NewLine, pdxtok::Tab, pdxtok::Invalid};

}  // namespace

// ---- Scanner ----------------------------------------------------------------------

TPDXLexer::TPDXLexer(std::string_view bytes) {
  // Lines as the stream reader gives them: LF or CR LF ends a line, a CR before any other
  // byte stays in it, empty lines are skipped and a final CR is dropped.
  std::string line;
  // Stores a finished line with LF after it and notes where it starts. Skipped empty lines leave
  // no entry, so line numbers count non-empty lines: "a", CR LF, CR LF, "b" becomes "a\nb\n" with
  // starts 0 and 2.
  auto endLine = [&] {
    if (line.empty()) return;
    lineStarts_.push_back(input_.size());
    input_ += line;
    input_ += '\n';
    line.clear();
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      endLine();
    } else if (c == '\r' && (i + 1 == bytes.size() || bytes[i + 1] == '\n')) {
      endLine();
      // Steps over the LF of a CR LF pair, which would otherwise be looked at as a line end again.
      if (i + 1 < bytes.size()) ++i;
    } else {
      line += c;
    }
  }
  endLine();
}

char TPDXLexer::ReadChar() {
  // Bytes given back come before fresh input. They never trigger the line check below, because
  // their line was already counted when they were first read.
  if (!pushBack_.empty()) {
    const char c = pushBack_.back();
    pushBack_.pop_back();
    ++colNo_;
    return c;
  }
  if (pos_ >= input_.size()) return '\0';
  // lineNo_ is both the number of lines begun and the index of the next line's start. At the start
  // of a text it is 0 and pos_ equals lineStarts_[0], so the first byte makes it 1. That byte
  // leaves colNo_ at 2, an offset that Parse subtracts again in its messages.
  if (static_cast<std::size_t>(lineNo_) < lineStarts_.size() && pos_ == lineStarts_[static_cast<std::size_t>(lineNo_)]) {
    ++lineNo_;
    colNo_ = 1;
  }
  ++colNo_;
  return input_[pos_++];
}

void TPDXLexer::UnreadChar(char c) {
  pushBack_.push_back(c);
  --colNo_;
}

// Runs the automaton as far as it goes, remembering the last accepting state, then gives back what
// was read beyond it. For "1E+x" the last accepting state is after "1E", so "x" and "+" go back.
int TPDXLexer::Match() {
  State state = Start;
  int pushes = 0;
  std::size_t bestLength = 0;
  int bestRule = 0;
  for (;;) {
    const Accept a = AcceptOf(state);
    if (a.Count > 0) {
      pushes += a.Count;
      // The first character of a name counts 2 and each later one 1, so 1023 characters make
      // exactly 1024 and pass, while 1024 make 1025 and fail. A quoted text accepts only at its
      // opening and closing quotes, so its length does not matter here.
      if (pushes > kMatchStackSize) throw EExpression("LexLib: match stack overflow");
      bestLength = text_.size();
      bestRule = a.Rule;
    }
    if (!HasTransitions(state)) break;
    const char c = ReadChar();
    // The byte is appended before Step judges it, so a refused byte, even the NUL at the end, is
    // in text_ and is given back by the loop below.
    text_ += c;
    const int next = Step(state, static_cast<unsigned char>(c));
    if (next < 0) break;
    state = static_cast<State>(next);
  }
  // Gives bytes back last one first, because ReadChar takes from the end of pushBack_; they then
  // come out in their original order.
  while (text_.size() > bestLength) {
    UnreadChar(text_.back());
    text_.pop_back();
  }
  return bestRule;
}

// Extends a literal that Match ended at its first closing quote. For 'a''b' Match delivers 'a' and
// this adds b and the last quote, giving 'a'b': the earlier closing quote now serves as the inner
// one. The loop repeats for further doubled quotes.
int TPDXLexer::QuotedLiteral(char quote) {
  for (;;) {
    const char c = ReadChar();
    if (c != quote) {
      UnreadChar(c);
      return pdxtok::StringLiteral;
    }
    // A doubled quote stands for one quote when the literal goes on to a closing quote.
    std::string more;
    char d;
    while ((d = ReadChar()) != quote && d != '\0') more += d;
    // No closing quote follows, so the literal ends where Match ended it. Everything read since
    // goes back in reverse order, the second quote last, so that it is the next byte read.
    if (d == '\0') {
      UnreadChar(d);
      for (auto it = more.rbegin(); it != more.rend(); ++it) UnreadChar(*it);
      UnreadChar(c);
      return pdxtok::StringLiteral;
    }
    text_ += more;
    text_ += quote;
  }
}

int TPDXLexer::Scan() {
  for (;;) {
    text_.clear();
    if (done_) return pdxtok::End;
    const int rule = Match();
    // Match has given the refused byte back, so it must be read again here to consume it. Once
    // done_ is set, further calls keep returning End without touching the input.
    if (rule == 0) {
      // No rule takes the character: only a NUL, which ends the input.
      if (ReadChar() != '\0') continue;
      done_ = true;
      pushBack_.clear();
      return pdxtok::End;
    }
    switch (rule) {
      case 1: {
        const int keyword = LookupKeyword(text_);
        return keyword ? keyword : pdxtok::Identifier;
      }
      case 2:
        // The brackets go and no keyword lookup takes place, which is how a field called Case or
        // Like can be named: [Case] is an identifier, Case a keyword.
        text_ = text_.substr(1, text_.size() - 2);
        return pdxtok::Identifier;
      case 3: return pdxtok::FloatLiteral;
      case 4: return pdxtok::IntegerLiteral;
      case 5: return QuotedLiteral('\'');
      case 6: return QuotedLiteral('"');
      default: return kRuleCodes[rule];
    }
  }
}

// ---- Parser -----------------------------------------------------------------------

class TPDXParseRun {
 public:
  // Carries a parser error up to TPDXParser::Parse, which adds line, column and token text.
  // Exceptions of other types, such as the scanner's overflow or a failed literal conversion, are
  // not caught there and reach the caller without a position.
  struct Failure {
    std::string Message;
  };
  // Depth is the height of the tree below and including the node: 1 for a leaf, one more than the
  // deepest child otherwise.
  struct Node {
    IValuePtr Value;
    int Depth = 1;
  };

  TPDXParseRun(TPDXParser& parser, std::string_view bytes) : parser_(parser), lexer_(bytes) {}

  const TPDXLexer& Lexer() const { return lexer_; }

  Node ParseAll() {
    Node n = ParseExpr(0);
    // ParseExpr returns at the first token that cannot continue an expression, so leftovers as in
    // "a b" have to be refused here.
    if (Peek() != pdxtok::End) SyntaxError();
    return n;
  }

 private:
  [[noreturn]] void Fail(std::string message) { throw Failure{std::move(message)}; }
  [[noreturn]] void SyntaxError() { Fail("Syntax Error"); }

  // The lookahead token, read when first needed; blanks, comments and line ends are skipped.
  int Peek() {
    // -1 marks "nothing read". Reading is put off until a token is needed because error messages
    // describe the token scanned last, so reading earlier would change the reported position.
    if (lookahead_ < 0) {
      int code;
      do code = lexer_.Scan();
      while (code >= pdxtok::Space && code <= pdxtok::Tab);
      lookahead_ = code < 0 ? 0 : code;
      lookText_ = lexer_.Text();
      if (lookahead_ == pdxtok::Invalid) SyntaxError();
    }
    return lookahead_;
  }

  // The parse stack: one entry per shifted token and per reduced symbol.
  void Push() {
    // Counting starts at 1 for the start state. In nested parentheses around one number each "("
    // holds an entry, and the number and first ")" need two more, so 1045 levels reach 1048 and
    // pass while 1046 fail. Since each nested ParseExpr call follows a shifted token, this limit
    // also bounds the recursion.
    if (++depth_ > TPDXParser::kStackSize) Fail("Parser stack overflow");
  }
  void Shift() {
    lookahead_ = -1;
    Push();
  }
  // Replaces the given number of entries by one. Reduce(3) lowers the count by 2 and Reduce(1)
  // leaves it as it was. Whatever the path, a sub-expression must end up as exactly one entry, or
  // the counts of its callers drift.
  void Reduce(int symbols) {
    depth_ -= symbols;
    Push();
  }
  void Expect(int code) {
    if (Peek() != code) SyntaxError();
    Shift();
  }

  // A node over children; trees deeper than the stack fail like the stack.
  template <typename... Children>
  Node Make(IValuePtr value, const Children&... children) {
    int depth = 0;
    ((depth = std::max(depth, children.Depth)), ...);
    return Checked(std::move(value), depth + 1);
  }
  Node MakeList(IValuePtr value, const std::vector<Node>& children) {
    int depth = 0;
    for (const Node& c : children) depth = std::max(depth, c.Depth);
    return Checked(std::move(value), depth + 1);
  }
  Node Checked(IValuePtr value, int depth) {
    // Catches what the stack count misses: in "1+1+1+..." the stack stays flat because every sum
    // is reduced at once, yet the tree gains a level per operator. A chain of 1048 operands passes
    // and 1049 fail.
    if (depth > TPDXParser::kStackSize) Fail("Parser stack overflow");
    return Node{std::move(value), depth};
  }
  static TIValueArray Values(const std::vector<Node>& nodes) {
    TIValueArray out;
    out.reserve(nodes.size());
    for (const Node& n : nodes) out.push_back(n.Value);
    return out;
  }

  // Level 0 means the token cannot follow an operand and so ends the expression. Operators of one
  // level are taken from left to right whatever their usual rank: "2 + 3 * 4" is (2 + 3) * 4 = 20,
  // and "a OR b AND c" is (a OR b) AND c.
  static int InfixLevel(int token) {
    switch (token) {
      case pdxtok::And: case pdxtok::Or: case pdxtok::Xor: case pdxtok::Not:
        return 1;
      case pdxtok::Eq: case pdxtok::NEq: case pdxtok::LT: case pdxtok::GT: case pdxtok::LTE: case pdxtok::GTE:
      case pdxtok::Between: case pdxtok::In: case pdxtok::Like:
        return 2;
      case pdxtok::Plus: case pdxtok::Minus: case pdxtok::Mult: case pdxtok::Divide: case pdxtok::Div:
      case pdxtok::Mod: case pdxtok::Shl: case pdxtok::Shr:
        return 3;
      case pdxtok::Caret:
        return 4;
      default:
        return 0;
    }
  }

  // Leaves op untouched when the token has no operator. ParseExpr may ignore the result, as the
  // infix tokens it passes are all listed here.
  static bool Operator(int token, TOperator& op) {
    switch (token) {
      case pdxtok::Plus: op = opPlus; return true;
      case pdxtok::Minus: op = opMinus; return true;
      case pdxtok::Mult: op = opMult; return true;
      case pdxtok::Divide: op = opDivide; return true;
      case pdxtok::Div: op = opDiv; return true;
      case pdxtok::Caret: op = opExp; return true;
      case pdxtok::Mod: op = opMod; return true;
      case pdxtok::Shl: op = opShl; return true;
      case pdxtok::Shr: op = opShr; return true;
      case pdxtok::And: op = opAnd; return true;
      case pdxtok::Or: op = opOr; return true;
      case pdxtok::Xor: op = opXor; return true;
      case pdxtok::GTE: op = opGTE; return true;
      case pdxtok::LTE: op = opLTE; return true;
      case pdxtok::GT: op = opGT; return true;
      case pdxtok::LT: op = opLT; return true;
      case pdxtok::Eq: op = opEq; return true;
      case pdxtok::NEq: op = opNEq; return true;
      default: return false;
    }
  }

  // Precedence climbing: reads an operand, then keeps folding operators of at least minLevel into
  // left. A weaker operator is left as lookahead for the caller, which called with a lower limit.
  Node ParseExpr(int minLevel) {
    Node left = ParsePrimary();
    for (;;) {
      const int token = Peek();
      const int level = InfixLevel(token);
      if (level == 0 || level < minLevel) return left;
      if (token == pdxtok::Between || token == pdxtok::In || token == pdxtok::Like) {
        left = ParsePredicate(std::move(left), false);
      } else if (token == pdxtok::Not) {
        Shift();
        const int next = Peek();
        if (next != pdxtok::Between && next != pdxtok::In && next != pdxtok::Like) SyntaxError();
        left = ParsePredicate(std::move(left), true);
      } else {
        TOperator op = opPlus;
        Operator(token, op);
        Shift();
        // A higher limit for the right side makes an operator left-associative: "10 - 4 - 3" is
        // (10 - 4) - 3 = 3. "^" passes its own level, so the right side takes the next "^" too: "2
        // ^ 3 ^ 2" is 2 ^ 9 = 512.
        Node right = ParseExpr(token == pdxtok::Caret ? level : level + 1);
        Reduce(3);
        // Depends on the order of TOperator: whatever stands from opEq on becomes a relational
        // node, the rest a binary one.
        if (op >= opEq)
          left = Make(std::make_shared<TRelationalOp>(op, left.Value, right.Value), left, right);
        else
          left = Make(std::make_shared<TBinaryOp>(op, left.Value, right.Value), left, right);
        Reduce(1);
      }
    }
  }

  // BETWEEN, IN or LIKE after the tested value (and after NOT when negated).
  Node ParsePredicate(Node value, bool negate) {
    const int token = Peek();
    Shift();
    // ParseExpr has already shifted the NOT, which is one more entry to remove in the reductions
    // below.
    const int extra = negate ? 1 : 0;
    Node node;
    if (token == pdxtok::Between) {
      Node low = ParseLiteral();
      // The bounds are single literals, so the AND here cannot be mistaken for the logical one: in
      // "x BETWEEN 1 AND 5 AND y" the second AND goes back to ParseExpr. A signed bound such as -1
      // is a syntax error for the same reason.
      Expect(pdxtok::And);
      Node high = ParseLiteral();
      Reduce(5 + extra);
      node = Make(std::make_shared<TBetweenExpression>(TIValueArray{value.Value, low.Value, high.Value}, negate),
                  value, low, high);
    } else if (token == pdxtok::In) {
      std::vector<Node> items = ParseArgs();
      Reduce(3 + extra);
      // The tested value goes in front of the list items; the node receives them as one array, and
      // its depth counts with theirs.
      items.insert(items.begin(), value);
      node = MakeList(std::make_shared<TINExpression>(Values(items), negate), items);
    } else {
      Node pattern = ParseLiteral();
      Node escape = ParseEscape();
      Reduce(4 + extra);
      node = Make(std::make_shared<TLikeExpression>(TIValueArray{value.Value, pattern.Value, escape.Value},
                                                    parser_.Options, negate),
                  value, pattern, escape);
    }
    Reduce(1);
    return node;
  }

  // Takes off the outer quotes; doubled quotes inside were already made single by the scanner.
  static std::string Dequote(const std::string& text) {
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
  }

  Node ParseLiteral() {
    const int token = Peek();
    const std::string text = lookText_;
    IValuePtr value;
    switch (token) {
      case pdxtok::IntegerLiteral:
      case pdxtok::FloatLiteral:
      case pdxtok::StringLiteral:
      case pdxtok::TrueKw:
      case pdxtok::FalseKw:
        // The stack is counted before the text is converted below, so an overflow is reported
        // ahead of a literal that does not convert.
        Shift();
        Reduce(1);
        break;
      default:
        SyntaxError();
    }
    switch (token) {
      case pdxtok::IntegerLiteral: value = std::make_shared<TIntegerLiteral>(StrToInt(text)); break;
      case pdxtok::FloatLiteral: value = std::make_shared<TFloatLiteral>(StrToFloat(text)); break;
      case pdxtok::StringLiteral: value = std::make_shared<TStringLiteral>(Dequote(text), parser_.Options); break;
      default: value = std::make_shared<TBooleanLiteral>(token == pdxtok::TrueKw); break;
    }
    return Node{value, 1};
  }

  Node ParseEscape() {
    if (Peek() == pdxtok::Escape) {
      Shift();
      if (Peek() != pdxtok::StringLiteral) SyntaxError();
      const std::string text = lookText_;
      Shift();
      Reduce(2);
      return Node{std::make_shared<TStringLiteral>(Dequote(text), parser_.Options), 1};
    }
    // A missing ESCAPE still takes one stack entry and yields a node. That keeps the reduction by
    // 4 in ParsePredicate right and gives the LIKE node three values in both cases.
    Push();
    return Node{std::make_shared<TStringLiteral>(std::string(), parser_.Options), 1};
  }

  // An argument list in parentheses, or none.
  std::vector<Node> ParseArgs() {
    std::vector<Node> list;
    // Every way out of this method leaves one entry for the list, including this one without
    // parentheses. The caller cannot tell "Name" from "Name()", as both give an empty vector.
    if (Peek() != pdxtok::LParen) {
      Push();
      return list;
    }
    Shift();
    Reduce(1);
    if (Peek() == pdxtok::RParen) {
      Shift();
      Reduce(2);
      return list;
    }
    list.push_back(ParseExpr(0));
    Reduce(1);
    while (Peek() == pdxtok::Comma) {
      Shift();
      list.push_back(ParseExpr(0));
      Reduce(3);
    }
    Expect(pdxtok::RParen);
    Reduce(3);
    return list;
  }

  static bool CastType(int token, TExprType& type) {
    switch (token) {
      case pdxtok::StringKw: type = ttString; return true;
      case pdxtok::FloatKw: type = ttFloat; return true;
      case pdxtok::IntegerKw: type = ttInteger; return true;
      case pdxtok::BooleanKw: type = ttBoolean; return true;
      default: return false;
    }
  }

  Node ParsePrimary() {
    const int token = Peek();
    TExprType type;
    switch (token) {
      case pdxtok::IntegerLiteral:
      case pdxtok::FloatLiteral:
      case pdxtok::StringLiteral:
      case pdxtok::TrueKw:
      case pdxtok::FalseKw: {
        Node n = ParseLiteral();
        Reduce(1);
        return n;
      }
      case pdxtok::Identifier: {
        // Resolve compares with upper-case names, so the name is folded here, before ParseArgs
        // replaces lookText_ with the next token.
        const std::string name = pdxtext::Upper(lookText_);
        Shift();
        Reduce(1);
        std::vector<Node> args = ParseArgs();
        Reduce(2);
        return Resolve(name, args);
      }
      case pdxtok::If: {
        Shift();
        std::vector<Node> args = ParseArgs();
        Reduce(2);
        return MakeList(std::make_shared<TConditional>(Values(args)), args);
      }
      case pdxtok::StringKw:
      case pdxtok::FloatKw:
      case pdxtok::IntegerKw:
      case pdxtok::BooleanKw: {
        // The result needs no check, since the four case labels above are exactly the tokens
        // CastType knows. STRING(x) and CAST(x AS STRING) build the same kind of node.
        CastType(token, type);
        Shift();
        std::vector<Node> args = ParseArgs();
        Reduce(2);
        Node n = MakeList(std::make_shared<TTypeCast>(Values(args), type), args);
        Reduce(1);
        return n;
      }
      case pdxtok::Cast: {
        Shift();
        Expect(pdxtok::LParen);
        Node operand = ParseExpr(0);
        Expect(pdxtok::As);
        if (!CastType(Peek(), type)) SyntaxError();
        Shift();
        Expect(pdxtok::RParen);
        Reduce(6);
        Node n = Make(std::make_shared<TTypeCast>(TIValueArray{operand.Value}, type), operand);
        Reduce(1);
        return n;
      }
      case pdxtok::LParen: {
        Shift();
        Node inner = ParseExpr(0);
        Expect(pdxtok::RParen);
        Reduce(3);
        // Parentheses add no node, so they count toward the stack limit but not toward the depth
        // of the tree.
        return inner;
      }
      case pdxtok::Case:
        return ParseCase();
      case pdxtok::Minus:
      case pdxtok::Plus:
      case pdxtok::Not: {
        Shift();
        // NOT takes comparisons with it: "NOT a = b" is NOT (a = b), while "NOT a AND b" is (NOT
        // a) AND b. A sign takes just "^" with it: "-2 ^ 2" is -(2 ^ 2) = -4, and "-2 * 3" is (-2)
        // * 3.
        Node operand = ParseExpr(token == pdxtok::Not ? 2 : 4);
        Reduce(2);
        const TOperator op = token == pdxtok::Not ? opNot : token == pdxtok::Minus ? opMinus : opPlus;
        Node n = Make(std::make_shared<TUnaryOp>(op, operand.Value), operand);
        Reduce(1);
        return n;
      }
      default:
        SyntaxError();
    }
  }

  // CASE WHEN c THEN r ... [ELSE e] END; each CASE takes its own branches.
  Node ParseCase() {
    Shift();
    std::vector<Node> conditions, results;
    do {
      Expect(pdxtok::When);
      conditions.push_back(ParseExpr(0));
      Expect(pdxtok::Then);
      results.push_back(ParseExpr(0));
      Reduce(4);
      // The first branch becomes the branch list by itself; a later one is joined to the list
      // already on the stack, which makes two entries.
      Reduce(conditions.size() == 1 ? 1 : 2);
    } while (Peek() == pdxtok::When);
    // A null value stands for "no ELSE" and is passed on as such to the node.
    Node elseNode{nullptr, 0};
    if (Peek() == pdxtok::Else) {
      Shift();
      elseNode = ParseExpr(0);
      Reduce(2);
    } else {
      Push();
    }
    Expect(pdxtok::EndKw);
    // The four entries are CASE, the branch list, the ELSE part (an entry even when absent) and
    // END.
    Reduce(4);
    // This joined list serves to find the depth. The node itself gets conditions and results as
    // separate arrays, matched by index.
    std::vector<Node> all = conditions;
    all.insert(all.end(), results.begin(), results.end());
    if (elseNode.Value) all.push_back(elseNode);
    Node n = MakeList(std::make_shared<TCaseExpression>(Values(conditions), Values(results), elseNode.Value), all);
    Reduce(1);
    return n;
  }

  // Built-in names win over the handler, and brackets do not change that: a field named DECODE
  // never reaches OnIdentifier. LIKE arrives here just in brackets, as the bare word is a keyword.
  Node Resolve(const std::string& name, const std::vector<Node>& args) {
    TIValueArray values = Values(args);
    IValuePtr value;
    if (const int entry = LookupFunction(name))
      value = CreateFunction(entry, std::move(values));
    else if (name == "LIKE" || name == "NOTLIKE")
      value = std::make_shared<TLikeExpression>(std::move(values), parser_.Options, name == "NOTLIKE");
    else if (name == "DECODE")
      value = std::make_shared<TDecodeExpression>(std::move(values));
    else if (parser_.OnIdentifier)
      value = parser_.OnIdentifier(parser_, name, values);
    // By now ParseArgs has looked at the token after the name, so the position belongs to that
    // token: an unknown Foo in "Foo = 1" is reported with Col 4 and Text "=".
    if (!value) Fail(Format("Unknown identifier %s", {gbk::Decode(name)}));
    return MakeList(std::move(value), args);
  }

  TPDXParser& parser_;
  TPDXLexer lexer_;
  int lookahead_ = -1;
  std::string lookText_;
  int depth_ = 1;  // the start state's entry
};

TPDXParser::TPDXParser(TPDXRecordSourcePtr source) : source_(std::move(source)) {
  // The handler works on the parser it is handed and captures nothing, so a copied parser resolves
  // names against its own source.
  OnIdentifier = [](TPDXParser& parser, const std::string& name, const TIValueArray& args) {
    return parser.ResolveFieldIdentifier(name, args);
  };
}

TPDXParser::TPDXParser(TPXBase* table) : TPDXParser(std::make_shared<TPDXRecordSource>(table)) {}

IValuePtr TPDXParser::ResolveFieldIdentifier(const std::string& name, const TIValueArray&) {
  if (!source_) return nullptr;
  const TPDXFieldList& fields = source_->Fields();
  // The first field that matches wins. The node keeps the source and the field's index; no record
  // is needed while parsing.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (pdxtext::CompareNoCase(fields[i].NameText(), name) == 0)
      return std::make_shared<TPDXFieldExpression>(source_, static_cast<int>(i));
  return nullptr;
}

void TPDXParser::Parse(std::string_view text, std::uint8_t options) {
  if (text.empty()) return;
  // Must be set before the run, since the string and LIKE nodes take the options from the parser
  // as they are built.
  Options = options;
  // Cleared first and assigned only after a complete parse, so an exception of any type leaves no
  // tree of an earlier text behind.
  expression_.reset();
  const std::string bytes = gbk::Encode(text);
  TPDXParseRun run(*this, bytes);
  try {
    expression_ = run.ParseAll().Value;
  } catch (const TPDXParseRun::Failure& failure) {
    const TPDXLexer& lexer = run.Lexer();
    // ColNo stands two past the zero-based column of the last byte read. For the "b" in "a b" it
    // is 4, and 4 - 1 - 1 gives column 2.
    const int column = lexer.ColNo() - static_cast<int>(lexer.Text().size()) - 1;
    throw EExpression(Format("Message %s Line: %d Col: %d Text: %s",
                             {failure.Message, lexer.LineNo(), column, gbk::Decode(lexer.Text())}));
  }
}

// The parser shares source_ with the filter, so source_ has to stay declared before parser_ to be
// initialized first.
TPDXCompiledFilter::TPDXCompiledFilter(TPXBase* table, std::string_view text, std::uint8_t options)
    : source_(std::make_shared<TPDXRecordSource>(table)), parser_(source_) {
  parser_.Parse(text, options);
}

bool TPDXCompiledFilter::Accepts(const std::uint8_t* record) const {
  if (!parser_.Expression()) return true;
  // Clears the record pointer on every way out, also when AsBoolean throws, so the source does not
  // keep pointing at a buffer the caller may free. The source is shared state despite the const:
  // one filter must not judge two records at the same time.
  struct Restore {
    TPDXRecordSource& Source;
    ~Restore() { Source.Record = nullptr; }
  } restore{*source_};
  source_->Record = record;
  return parser_.Expression()->AsBoolean();
}
