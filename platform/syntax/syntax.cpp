/*
 * Checks a script for syntax errors by recursive descent and reports the first one found, building
 * no tree. `check` runs a `Parser` that pulls tokens from the lexer one at a time into `tok_`; a
 * reading method starts with `tok_` on its first token and leaves it on the token after its last.
 * Expression methods hand back a small `Expr`, just enough for the caller to judge assignment
 * targets, labels and directives. `ctx_` holds what the current function allows and is swapped out
 * while a nested body is read. A violation is thrown as `Failure` with a byte offset, which
 * `check` turns into a line and column.
 */
#include "platform/syntax/syntax.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lexer.h"
#include "property_key.h"

namespace platform::syntax {

namespace {

constexpr std::string_view kScriptName = "(anonymous)";
constexpr std::string_view kLineWord = ": Line ";

constexpr std::string_view kUnexpectedToken = "Unexpected token ";
constexpr std::string_view kUnexpectedEnd = "Unexpected end of input";
constexpr std::string_view kUnexpectedNumber = "Unexpected number";
constexpr std::string_view kUnexpectedString = "Unexpected string";
constexpr std::string_view kUnexpectedIdentifier = "Unexpected identifier";
constexpr std::string_view kUnexpectedReserved = "Unexpected reserved word";
constexpr std::string_view kIllegalReturn = "Illegal return statement";
constexpr std::string_view kIllegalBreak = "Illegal break statement";
constexpr std::string_view kIllegalContinue = "Illegal continue statement";
constexpr std::string_view kUndefinedLabel = "Undefined label '%s'";
constexpr std::string_view kLabelRedeclared = "Label '%s' has already been declared";
constexpr std::string_view kInvalidLeftHandSide = "Invalid left-hand side in assignment";
constexpr std::string_view kNewlineAfterThrow = "Illegal newline after throw";
constexpr std::string_view kNoCatchOrFinally = "Missing catch or finally after try";
constexpr std::string_view kMultipleDefaults = "More than one default clause in switch statement";
constexpr std::string_view kTooDeep = "Maximum nesting depth exceeded";
constexpr std::string_view kStrictWith = "Strict mode code may not include a with statement";
constexpr std::string_view kStrictOctal = "Octal literals are not allowed in strict mode.";
constexpr std::string_view kStrictDelete = "Delete of an unqualified identifier in strict mode.";
constexpr std::string_view kStrictReservedWord = "Use of future reserved word in strict mode";
constexpr std::string_view kStrictVarName =
    "Variable name may not be eval or arguments in strict mode";
constexpr std::string_view kStrictCatchVariable =
    "Catch variable may not be eval or arguments in strict mode";
constexpr std::string_view kStrictParamName =
    "Parameter name eval or arguments is not allowed in strict mode";
constexpr std::string_view kStrictParamDupe =
    "Strict mode function may not have duplicate parameter names";
constexpr std::string_view kStrictFunctionName =
    "Function name may not be eval or arguments in strict mode";
constexpr std::string_view kStrictAssignment =
    "Assignment to eval or arguments is not allowed in strict mode";
constexpr std::string_view kStrictPrefix =
    "Prefix increment/decrement may not have eval or arguments operand in strict mode";
constexpr std::string_view kStrictPostfix =
    "Postfix increment/decrement may not have eval or arguments operand in strict mode";
constexpr std::string_view kStrictDuplicateProperty =
    "Duplicate data property in object literal not allowed in strict mode";
constexpr std::string_view kAccessorDataProperty =
    "Object literal may not have data and accessor property with the same name";
constexpr std::string_view kAccessorGetSet =
    "Object literal may not have multiple get/set accessors with the same name";

// Compared with the source text between the quotes, not with the decoded string, so a directive
// written with an escape or a line continuation does not switch strict mode on.
constexpr std::string_view kUseStrict = "use strict";

// Nesting levels of statements, expressions and functions. A level takes
// under a kilobyte of stack in an optimised build, so the bound stays well
// inside 512 KiB; real scripts nest a few dozen levels. Chains that are long
// in real scripts (operators, `else if`, `?:`) are read in loops and do not
// count.
constexpr std::size_t kMaxDepth = 256;

// A word that may not be an identifier even when written with escapes.
bool isReservedWord(std::string_view name) { return wordKind(name) != TokenKind::Identifier; }

bool isEvalOrArguments(std::string_view name) { return name == "eval" || name == "arguments"; }

// `format` must hold `%s`. Without it `find` gives npos and `replace` throws std::out_of_range,
// which `check` does not catch and, being noexcept, would end the program on.
std::string withName(std::string_view format, std::string_view name) {
  std::string text(format);
  text.replace(text.find("%s"), 2, name);
  return text;
}

// What the checker needs to know of an expression it has read.
struct Expr {
  // `checkTarget` accepts Identifier and Member and refuses the rest. String matters only to
  // directive detection.
  enum class Kind : std::uint8_t { Identifier, Member, Call, String, Other };
  Kind kind = Kind::Other;
  // Offset at which errors about the expression are reported. Binary, postfix and comma results
  // keep the start of their leftmost operand.
  std::size_t start = 0;
  // Tells `(a):` from the label `a:`, and `("use strict")` from a directive. It does not stop `(a)
  // = 1` from being an assignment to a name.
  bool parenthesized = false;
  std::string_view name;  // identifiers, as the token holds it
};

// A name bound by a function: its own name or a parameter.
struct Binding {
  // A view into storage that the lexer keeps alive, so it stays usable after `tok_` has moved on.
  std::string_view name;
  std::size_t at = 0;
};

// Kept until the body is read, because a "use strict" directive inside the body applies backwards
// to the name and parameters already passed.
struct FunctionHead {
  std::vector<Binding> names;  // the function's name first when it has one
  // Says whether `names[0]` is the function's own name. In an anonymous function or an accessor,
  // index 0 is a parameter and is checked as one.
  bool named = false;
  // How many of `names` the strict rules have been applied to, and the
  // parameters among them, for finding duplicates in one pass.
  std::size_t checked = 0;
  // Filled by `checkStrictHead`, so it stays empty while a function is not strict and duplicate
  // parameters are then accepted.
  std::unordered_set<std::string_view> parameters;
};

struct Label {
  std::string_view name;
  // Set by `markLoopLabels` before the loop is read; `continue` accepts a label only when this is
  // true.
  bool loop = false;
};

// Where in the program the parser is: what return, break and continue may
// do here, and whether the code is strict.
struct Context {
  bool inFunction = false;
  bool strict = false;
  std::vector<Label> labels;
  // Loops around the current place within the current function. `breakables` counts these and
  // `switch` statements too, which is why an unlabelled `break` is valid in a `switch` outside any
  // loop while `continue` is not.
  std::size_t loops = 0;
  std::size_t breakables = 0;
  // First label of the chain of labels directly before the statement being
  // read (`a: b: while (...)`), or npos.
  std::size_t labelChain = std::string::npos;
};

// Chooses just the wording of the strict-mode refusal of eval and arguments; which expressions are
// valid targets does not depend on it.
enum class Target : std::uint8_t { Assignment, Prefix, Postfix };

class Parser {
 public:
  Parser(std::string_view source, const Dialect& dialect) : lexer_(source), dialect_(dialect) {}

  void program() {
    advance();
    // Stops at a `}` as well as at the end, because function bodies use the same method. At the
    // top level such a `}` has no partner, and the test that follows reports it.
    sourceElements(nullptr);
    if (tok_.kind != TokenKind::End) {
      unexpected(tok_);
    }
  }

 private:
  // Counts one nesting level for as long as it lives. `statement`, `assignment`, `function` and
  // `newExpression` each hold one, so levels add up across kinds: a statement of n nested brackets
  // around a name takes 1 + (n + 1) levels, so 254 brackets pass and 255 fail.
  class DepthGuard {
   public:
    explicit DepthGuard(Parser& parser) : parser_(parser) {
      // When this throws, the destructor does not run and the count stays raised. That does no
      // harm, since the failure ends the parse and `check` builds a new parser for each call.
      if (++parser_.depth_ > kMaxDepth) {
        parser_.fail(parser_.tok_.start, kTooDeep);
      }
    }
    ~DepthGuard() { --parser_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Parser& parser_;
  };

  // ---- tokens ----

  void advance() { tok_ = lexer_.next(); }

  [[noreturn, gnu::noinline, gnu::cold]] void fail(std::size_t at, std::string_view message) const {
    // The message is copied into the exception, so callers may pass a view of a temporary string,
    // as `withName` and `unexpected` produce.
    throw Failure{at, std::string(message)};
  }

  [[noreturn, gnu::noinline, gnu::cold]] void unexpected(const Token& token) const {
    // `fail` does not return, so no case here runs on into the next.
    switch (token.kind) {
      case TokenKind::End:
        fail(token.start, kUnexpectedEnd);
      case TokenKind::Number:
        fail(token.start, kUnexpectedNumber);
      case TokenKind::String:
        fail(token.start, kUnexpectedString);
      case TokenKind::Identifier:
        // Words such as `let` arrive as identifiers; only the context tells that strict code
        // reserves them, so the more exact message is chosen here.
        if (ctx_.strict && isStrictModeReserved(token.name)) {
          fail(token.start, kStrictReservedWord);
        }
        fail(token.start, kUnexpectedIdentifier);
      case TokenKind::FutureReserved:
        fail(token.start, kUnexpectedReserved);
      case TokenKind::Keyword:
      case TokenKind::Punctuator:
      case TokenKind::RegularExpression:
        break;
    }
    fail(token.start, std::string(kUnexpectedToken) + std::string(lexer_.text(token)));
  }

  // Compares the whole token, so `is("+")` is false at `++` or `+=`.
  [[nodiscard]] bool is(std::string_view punctuator) const {
    return tok_.kind == TokenKind::Punctuator && lexer_.text(tok_) == punctuator;
  }
  // A keyword written with escapes arrives as an identifier, so it never matches here and cannot
  // start a statement or act as an operator.
  [[nodiscard]] bool isKeyword(std::string_view keyword) const {
    return tok_.kind == TokenKind::Keyword && tok_.name == keyword;
  }

  void expect(std::string_view punctuator) {
    if (!is(punctuator)) {
      unexpected(tok_);
    }
    advance();
  }

  void expectKeyword(std::string_view keyword) {
    if (!isKeyword(keyword)) {
      unexpected(tok_);
    }
    advance();
  }

  // A statement ends at `;`, or before `}`, the end of the text or a line break.
  void consumeSemicolon() {
    if (is(";")) {
      advance();
      return;
    }
    // These endings are left in `tok_`: the `}` closes the enclosing block or body, and a token on
    // a new line begins the next statement. In `a b` on one line neither applies, and `b` is
    // reported.
    if (tok_.kind == TokenKind::End || is("}") || tok_.newlineBefore) {
      return;
    }
    unexpected(tok_);
  }

  // An identifier token used as an identifier (not as a property name).
  void checkIdentifier(const Token& token) const {
    if (token.escaped && isReservedWord(token.name)) {
      fail(token.start, kUnexpectedReserved);
    }
    if (ctx_.strict && isStrictModeReserved(token.name)) {
      fail(token.start, kStrictReservedWord);
    }
  }

  // The current token as a name being bound; `strictMessage` is the refusal
  // of eval and arguments in strict code.
  Binding bindingIdentifier(std::string_view strictMessage) {
    if (tok_.kind != TokenKind::Identifier) {
      unexpected(tok_);
    }
    checkIdentifier(tok_);
    if (ctx_.strict && isEvalOrArguments(tok_.name)) {
      fail(tok_.start, strictMessage);
    }
    // Saved before `advance` overwrites `tok_`.
    Binding binding{tok_.name, tok_.start};
    advance();
    return binding;
  }

  void checkLiteral(const Token& token) const {
    if (ctx_.strict && token.octal) {
      fail(token.start, kStrictOctal);
    }
  }

  // A bracketed name counts as a name here. A call does not count as a target, so `f() = 1` is
  // refused, while `f().x = 1` passes because the member suffix makes the expression a Member.
  void checkTarget(const Expr& e, Target target) const {
    if (e.kind == Expr::Kind::Identifier) {
      if (ctx_.strict && isEvalOrArguments(e.name)) {
        fail(e.start, target == Target::Assignment ? kStrictAssignment
                      : target == Target::Prefix   ? kStrictPrefix
                                                   : kStrictPostfix);
      }
      return;
    }
    if (e.kind != Expr::Kind::Member) {
      fail(e.start, kInvalidLeftHandSide);
    }
  }

  // ---- programs and functions ----

  // Source elements up to `}` or the end of the text, with the directive
  // prologue at their head. `head` is the function whose body this is.
  [[gnu::noinline]] void sourceElements(FunctionHead* head) {
    bool prologue = true;
    std::optional<std::size_t> octalDirective;
    while (tok_.kind != TokenKind::End && !is("}")) {
      if (prologue && tok_.kind == TokenKind::String) {
        // A copy, because `statement` moves `tok_` past the string before its text and octal flag
        // are needed.
        const Token directive = tok_;
        bareString_ = std::string::npos;
        statement();
        // Comparing with this string's offset, rather than testing that any was recorded, matters
        // for `"a" + function () { "b"; }`: the inner body records the offset of "b", and the
        // outer statement must still not count as a directive.
        if (bareString_ == directive.start) {
          const std::string_view text = lexer_.text(directive);
          if (text.substr(1, text.size() - 2) == kUseStrict && !ctx_.strict) {
            // The token after the directive has been read already, but octal literals and names
            // are judged when the parser consumes them, so in `"use strict"; 010` the number is
            // still refused.
            ctx_.strict = true;
            // An octal escape in an earlier directive was passed while the code was not strict.
            // `"\01"; "use strict";` therefore fails here, at the offset of the first string.
            if (octalDirective) {
              fail(*octalDirective, kStrictOctal);
            }
            // Catches `function eval() { "use strict"; }`, whose name was accepted when it was
            // read.
            if (head != nullptr) {
              checkStrictHead(*head);
            }
          } else if (directive.octal && !octalDirective) {
            octalDirective = directive.start;
          }
          continue;
        }
        // The string began a longer expression, which `statement` has already consumed, so the
        // loop goes on without reading a statement again.
        prologue = false;
        continue;
      }
      prologue = false;
      statement();
    }
  }

  // The rules strict code sets for a function's name and parameters, applied
  // to the names not checked yet.
  [[gnu::noinline]] void checkStrictHead(FunctionHead& head) const {
    // `checked` advances with the loop. In code already strict this runs after each name and
    // handles just that one; otherwise it runs once, when the body's directive turns strict mode
    // on.
    for (; head.checked < head.names.size(); ++head.checked) {
      const Binding& b = head.names[head.checked];
      const bool isName = head.named && head.checked == 0;
      if (isEvalOrArguments(b.name)) {
        fail(b.at, isName ? kStrictFunctionName : kStrictParamName);
      }
      if (isStrictModeReserved(b.name)) {
        fail(b.at, kStrictReservedWord);
      }
      // The function's own name is kept out of the set, so `function a(a) {}` is no duplicate,
      // while `function f(a, a) {}` fails at the second `a`.
      if (!isName && !head.parameters.insert(b.name).second) {
        fail(b.at, kStrictParamDupe);
      }
    }
  }

  // Reads a name or parameter, checking it at once when the code is strict.
  void headName(FunctionHead& head, bool isName) {
    if (tok_.kind != TokenKind::Identifier) {
      unexpected(tok_);
    }
    // Only words reserved in any code are refused here. Whether `let` or `eval` is allowed may
    // depend on a directive not read yet, so that is left to `checkStrictHead`.
    if (tok_.escaped && isReservedWord(tok_.name)) {
      fail(tok_.start, kUnexpectedReserved);
    }
    head.names.push_back({tok_.name, tok_.start});
    if (isName) {
      head.named = true;
    }
    if (ctx_.strict) {
      checkStrictHead(head);
    }
    advance();
  }

  // `function` name? ( parameters ) { body }, at the `function` keyword.
  [[gnu::noinline]] void function(bool nameRequired) {
    DepthGuard guard(*this);
    advance();
    FunctionHead head;
    if (tok_.kind == TokenKind::Identifier) {
      headName(head, true);
    } else if (nameRequired) {
      unexpected(tok_);
    }
    expect("(");
    if (!is(")")) {
      for (;;) {
        // A name is required after each comma, so `function f(a,) {}` fails at the `)`.
        headName(head, false);
        if (is(")")) {
          break;
        }
        expect(",");
      }
    }
    expect(")");
    functionBody(head);
  }

  // { body } of a function whose head has been read.
  [[gnu::noinline]] void functionBody(FunctionHead& head) {
    if (!is("{")) {
      unexpected(tok_);
    }
    // Labels, loops and `switch` statements outside do not reach into a function: a `break` in a
    // function declared inside a loop is illegal unless the body has its own target. Strictness is
    // the one thing inherited.
    Context outer = std::move(ctx_);
    ctx_ = Context{};
    ctx_.inFunction = true;
    ctx_.strict = outer.strict;
    advance();
    sourceElements(&head);
    // `sourceElements` returns at `}` or at the end of the text, so a failure here means the body
    // was never closed.
    if (!is("}")) {
      unexpected(tok_);
    }
    // Also drops strictness that the body's own directive turned on, so the code after the
    // function is judged as before.
    ctx_ = std::move(outer);
    advance();
  }

  // ---- statements ----

  void statement() {
    DepthGuard guard(*this);
    // The chain is taken and cleared at once, so it reaches only the statement directly after the
    // labels. In `a: { while (x) continue a; }` the block uses it up, `a` is never marked as a
    // loop label, and the `continue` is refused.
    const std::size_t chain = ctx_.labelChain;
    ctx_.labelChain = std::string::npos;
    if (tok_.kind == TokenKind::Punctuator) {
      // Tested before expressions, so a `{` at the start of a statement opens a block, not an
      // object literal.
      if (is("{")) {
        block();
        return;
      }
      if (is(";")) {
        advance();
        return;
      }
    }
    // Duktape's `const`: a statement like `var`, each name with its value.
    if (dialect_.constDeclarations && tok_.kind == TokenKind::FutureReserved &&
        tok_.name == "const") {
      // Without the dialect flag, `const` goes on to `expressionStatement` and is refused there as
      // a reserved word.
      advance();
      variableDeclarations(false, true);
      consumeSemicolon();
      return;
    }
    if (tok_.kind == TokenKind::Keyword) {
      const std::string_view k = tok_.name;
      if (k == "var") {
        advance();
        variableDeclarations(false);
        consumeSemicolon();
      } else if (k == "if") {
        ifStatement();
      } else if (k == "for") {
        markLoopLabels(chain);
        forStatement();
      } else if (k == "while") {
        markLoopLabels(chain);
        whileStatement();
      } else if (k == "do") {
        markLoopLabels(chain);
        doStatement();
      } else if (k == "continue" || k == "break") {
        breakOrContinue(k == "continue");
      } else if (k == "return") {
        returnStatement();
      } else if (k == "with") {
        withStatement();
      } else if (k == "switch") {
        switchStatement();
      } else if (k == "throw") {
        throwStatement();
      } else if (k == "try") {
        tryStatement();
      } else if (k == "debugger") {
        advance();
        consumeSemicolon();
      } else if (k == "function") {
        // Function declarations are taken in any statement position, as the
        // engines do, not only at the top level of a body.
        function(true);
      } else {
        // Keywords such as `this`, `new` and `typeof` begin an expression; one that cannot, like a
        // stray `else`, is refused by `primary`.
        expressionStatement(chain);
      }
      return;
    }
    expressionStatement(chain);
  }

  void markLoopLabels(std::size_t chain) {
    if (chain == std::string::npos) {
      return;
    }
    // Every label from the chain's first to the end names the same loop. For `a: b: while (x)` at
    // the top of a function the chain is 0, so labels 0 and 1 are marked and `continue` may name
    // either. No unmarking is needed, because labels are popped after their statement.
    for (std::size_t i = chain; i < ctx_.labels.size(); ++i) {
      ctx_.labels[i].loop = true;
    }
  }

  [[gnu::noinline]] void block() {
    expect("{");
    while (tok_.kind != TokenKind::End && !is("}")) {
      statement();
    }
    expect("}");
  }

  // Returns how many names were declared, because `for (var a in x)` takes exactly one. `noIn`
  // keeps an initializer from reading that `in` as an operator; `initialized` makes `=`
  // compulsory, so `const a;` fails at the `;`.
  [[gnu::noinline]] std::size_t variableDeclarations(bool noIn, bool initialized = false) {
    std::size_t count = 0;
    for (;;) {
      bindingIdentifier(kStrictVarName);
      if (initialized && !is("=")) {
        unexpected(tok_);
      }
      if (is("=")) {
        advance();
        assignment(noIn);
      }
      ++count;
      if (!is(",")) {
        return count;
      }
      advance();
    }
  }

  void parenthesizedExpression() {
    expect("(");
    expression(false);
    expect(")");
  }

  // A chain of `else if` is read in a loop: generated scripts hold hundreds
  // of branches, which must not count as nesting.
  [[gnu::noinline]] void ifStatement() {
    for (;;) {
      advance();
      parenthesizedExpression();
      // A nested `if` consumes its own `else` before returning, which binds an `else` to the
      // nearest `if`.
      statement();
      if (!isKeyword("else")) {
        return;
      }
      advance();
      if (!isKeyword("if")) {
        statement();
        return;
      }
    }
  }

  void loopBody() {
    ++ctx_.loops;
    ++ctx_.breakables;
    statement();
    --ctx_.loops;
    --ctx_.breakables;
  }

  [[gnu::noinline]] void whileStatement() {
    advance();
    parenthesizedExpression();
    loopBody();
  }

  [[gnu::noinline]] void doStatement() {
    advance();
    loopBody();
    expectKeyword("while");
    parenthesizedExpression();
    consumeSemicolon();
  }

  [[gnu::noinline]] void forStatement() {
    advance();
    expect("(");
    if (isKeyword("var")) {
      advance();
      // With `noIn` true the reading stops at a bare `in`, so the next test can see it. With two
      // names that test fails and the `in` is reported where a `;` is expected.
      const std::size_t count = variableDeclarations(true);
      if (count == 1 && isKeyword("in")) {
        advance();
        expression(false);
        expect(")");
        loopBody();
        return;
      }
    } else if (!is(";")) {
      const Expr init = expression(true);
      if (isKeyword("in")) {
        // The expression was read as an ordinary one and is judged as a target only now: `for (a.b
        // in c)` passes, while `for (f() in c)` and `for (a, b in c)` fail.
        checkTarget(init, Target::Assignment);
        advance();
        expression(false);
        expect(")");
        loopBody();
        return;
      }
    }
    expect(";");
    if (!is(";")) {
      expression(false);
    }
    expect(";");
    if (!is(")")) {
      expression(false);
    }
    expect(")");
    loopBody();
  }

  // The statement is read to its end before its target is looked for, so a
  // malformed statement reports the token at fault.
  [[gnu::noinline]] void breakOrContinue(bool isContinue) {
    const std::size_t start = tok_.start;
    advance();
    std::optional<std::string_view> label;
    // A line break ends the statement, so in `break` followed by `a` on the next line, `a` is a
    // statement of its own.
    if (tok_.kind == TokenKind::Identifier && !tok_.newlineBefore) {
      label = tok_.name;
      advance();
    }
    consumeSemicolon();
    if (label) {
      for (const Label& l : ctx_.labels) {
        // `break` may leave any labelled statement around it, as in `a: { break a; }`, even
        // outside loops. `continue` passes over labels that name no loop and, if nothing else
        // matches, reports the label as undefined.
        if (l.name == *label && (l.loop || !isContinue)) {
          return;
        }
      }
      fail(start, withName(kUndefinedLabel, *label));
    }
    if (isContinue ? ctx_.loops == 0 : ctx_.breakables == 0) {
      fail(start, isContinue ? kIllegalContinue : kIllegalBreak);
    }
  }

  [[gnu::noinline]] void returnStatement() {
    if (!ctx_.inFunction) {
      fail(tok_.start, kIllegalReturn);
    }
    advance();
    // A line break after `return` ends the statement too; an expression on the next line is read
    // as a separate statement.
    if (!is(";") && !is("}") && tok_.kind != TokenKind::End && !tok_.newlineBefore) {
      expression(false);
    }
    consumeSemicolon();
  }

  [[gnu::noinline]] void withStatement() {
    if (ctx_.strict) {
      fail(tok_.start, kStrictWith);
    }
    advance();
    parenthesizedExpression();
    statement();
  }

  [[gnu::noinline]] void switchStatement() {
    advance();
    parenthesizedExpression();
    expect("{");
    // `loops` is left alone, so a `continue` inside a `switch` still belongs to the loop around
    // it, if there is one.
    ++ctx_.breakables;
    bool seenDefault = false;
    // The end of the text needs no test: it is neither `case` nor `default`, so `unexpected`
    // throws and the loop cannot spin.
    while (!is("}")) {
      if (isKeyword("case")) {
        advance();
        expression(false);
      } else if (isKeyword("default")) {
        if (seenDefault) {
          fail(tok_.start, kMultipleDefaults);
        }
        seenDefault = true;
        advance();
      } else {
        unexpected(tok_);
      }
      expect(":");
      while (tok_.kind != TokenKind::End && !is("}") && !isKeyword("case") &&
             !isKeyword("default")) {
        statement();
      }
    }
    --ctx_.breakables;
    advance();
  }

  [[gnu::noinline]] void throwStatement() {
    // Kept for its end offset, since `tok_` is about to hold the next token.
    const Token keyword = tok_;
    advance();
    if (tok_.newlineBefore) {
      // Reported just past `throw`, where the line break begins.
      fail(keyword.end, kNewlineAfterThrow);
    }
    expression(false);
    consumeSemicolon();
  }

  [[gnu::noinline]] void tryStatement() {
    const std::size_t start = tok_.start;
    advance();
    block();
    bool handled = false;
    if (isKeyword("catch")) {
      advance();
      expect("(");
      bindingIdentifier(kStrictCatchVariable);
      expect(")");
      block();
      handled = true;
    }
    if (isKeyword("finally")) {
      advance();
      block();
      handled = true;
    }
    // Either clause is enough. With neither, the error points at `try`, not at the token where a
    // clause was missed.
    if (!handled) {
      fail(start, kNoCatchOrFinally);
    }
  }

  [[gnu::noinline]] void expressionStatement(std::size_t chain) {
    // One token of lookahead cannot tell a label from an expression, so an expression is read
    // first and taken as a label if it proves to be a bare name followed by `:`.
    const Expr e = expression(false);
    if (e.kind == Expr::Kind::Identifier && !e.parenthesized && is(":")) {
      // The list holds just the labels around this place in the current function, so `a: x; a: y;`
      // is valid and `a: a: x;` is not.
      for (const Label& label : ctx_.labels) {
        if (label.name == e.name) {
          fail(e.start, withName(kLabelRedeclared, e.name));
        }
      }
      advance();
      ctx_.labels.push_back({e.name, false});
      // An inner label passes on the index of the outermost one: in `a: b: while (x)`, `a` starts
      // the chain at its own index and `b` keeps that index.
      ctx_.labelChain = chain == std::string::npos ? ctx_.labels.size() - 1 : chain;
      statement();
      ctx_.labels.pop_back();
      return;
    }
    consumeSemicolon();
    // `"use strict".length` or `"a", "b"` no longer has the String kind, so neither is recorded as
    // a possible directive.
    if (e.kind == Expr::Kind::String && !e.parenthesized) {
      bareString_ = e.start;
    }
  }

  // ---- expressions ----

  Expr expression(bool noIn) {
    Expr e = assignment(noIn);
    while (is(",")) {
      advance();
      assignment(noIn);
      // The result is no longer a name or member, so `(a, b) = 1` is refused.
      e = other(e.start);
    }
    return e;
  }

  static Expr other(std::size_t start) {
    Expr e;
    e.start = start;
    return e;
  }

  [[nodiscard]] bool isAssignmentOperator() const {
    if (tok_.kind != TokenKind::Punctuator) {
      return false;
    }
    const std::string_view t = lexer_.text(tok_);
    // `/=` reaches this test only after an operand, where it is an operator. Where an operand
    // should begin, `primary` takes it as the start of a regular expression.
    return t == "=" || t == "+=" || t == "-=" || t == "*=" || t == "/=" || t == "%=" ||
           t == "<<=" || t == ">>=" || t == ">>>=" || t == "&=" || t == "|=" || t == "^=";
  }

  Expr assignment(bool noIn) {
    DepthGuard guard(*this);
    Expr e = conditional(noIn);
    if (isAssignmentOperator()) {
      checkTarget(e, Target::Assignment);
      advance();
      // Assignment groups to the right, so the right side is read by recursion, and each `=` in `a
      // = b = c` costs a nesting level.
      assignment(noIn);
      return other(e.start);
    }
    return e;
  }

  // `a ? b : c ? d : e` chains are read in a loop, like `else if` chains.
  Expr conditional(bool noIn) {
    const Expr e = binary(noIn);
    if (!is("?")) {
      return e;
    }
    for (;;) {
      advance();
      // Between `?` and `:` an `in` cannot be mistaken for that of a `for` header, so it is
      // allowed again.
      assignment(false);
      expect(":");
      // For `a ? b : c ? d : e`, the first round reads `b` and `c`; the `?` after `c` makes it the
      // next condition, and the second round reads `d` and `e`.
      const Expr alternative = binary(noIn);
      if (is("?")) {
        continue;
      }
      // In `a ? b : c = d` the assignment belongs to the last alternative, so the target is `c`.
      // It must be handled here: left to `assignment`, the operator would be checked against the
      // whole conditional and refused.
      if (isAssignmentOperator()) {
        checkTarget(alternative, Target::Assignment);
        advance();
        assignment(noIn);
      }
      return other(e.start);
    }
  }

  [[nodiscard]] bool isBinaryOperator(bool noIn) const {
    if (tok_.kind == TokenKind::Keyword) {
      // `noIn` is true in the first part of a `for` header. Brackets of any kind read their
      // contents with it false, so `for (x = (a in b); ;)` is valid.
      return tok_.name == "instanceof" || (tok_.name == "in" && !noIn);
    }
    if (tok_.kind != TokenKind::Punctuator) {
      return false;
    }
    const std::string_view t = lexer_.text(tok_);
    static constexpr std::array<std::string_view, 21> kOperators = {
        "||", "&&", "|",  "^",  "&",   "==", "!=", "===", "!==", "<", ">",
        "<=", ">=", "<<", ">>", ">>>", "+",  "-",  "*",   "/",   "%"};
    return std::ranges::find(kOperators, t) != kOperators.end();
  }

  // Operands joined by binary operators. Precedence decides no question of
  // validity here, so one loop reads the whole chain without recursion.
  Expr binary(bool noIn) {
    Expr e = unary();
    while (isBinaryOperator(noIn)) {
      advance();
      unary();
      e = other(e.start);
    }
    return e;
  }

  Expr unary() {
    struct Prefix {
      std::size_t at;
      enum class Kind : std::uint8_t { Update, Delete, Other } kind;
    };
    // Prefix operators are collected rather than read by recursion, so a long run such as `!!!!a`
    // costs no stack frames or nesting levels.
    std::vector<Prefix> prefixes;
    for (;;) {
      if (tok_.kind == TokenKind::Punctuator) {
        const std::string_view t = lexer_.text(tok_);
        if (t == "++" || t == "--") {
          prefixes.push_back({tok_.start, Prefix::Kind::Update});
        } else if (t == "+" || t == "-" || t == "~" || t == "!") {
          prefixes.push_back({tok_.start, Prefix::Kind::Other});
        } else {
          break;
        }
      } else if (tok_.kind == TokenKind::Keyword &&
                 (tok_.name == "delete" || tok_.name == "void" || tok_.name == "typeof")) {
        prefixes.push_back(
            {tok_.start, tok_.name == "delete" ? Prefix::Kind::Delete : Prefix::Kind::Other});
      } else {
        break;
      }
      advance();
    }
    Expr e = postfix();
    // Goes backwards because the operator nearest the operand applies first. In `++ -a`, the `-`
    // turns `a` into a plain value, and the `++` is then refused.
    for (auto at = prefixes.rbegin(); at != prefixes.rend(); ++at) {
      const Prefix& prefix = *at;
      if (prefix.kind == Prefix::Kind::Update) {
        checkTarget(e, Target::Prefix);
      } else if (prefix.kind == Prefix::Kind::Delete && ctx_.strict &&
                 e.kind == Expr::Kind::Identifier) {
        // Brackets do not change the kind, so `delete (a)` is refused like `delete a`, while
        // `delete a.b` passes.
        fail(prefix.at, kStrictDelete);
      }
      e = other(prefix.at);
    }
    return e;
  }

  // A postfix operator applies to what precedes it on the same line; a second
  // one (`a++ ++`) applies to the first's result, which is no target.
  Expr postfix() {
    Expr e = leftHandSide();
    // After a line break, `++` is left for the next statement: `a` and then `++b` on a new line
    // are two statements.
    while ((is("++") || is("--")) && !tok_.newlineBefore) {
      checkTarget(e, Target::Postfix);
      advance();
      e = other(e.start);
    }
    return e;
  }

  // `.name` or `[expression]` after a member expression; false when neither follows.
  [[gnu::noinline]] bool memberSuffix(Expr& e) {
    if (is(".")) {
      advance();
      // After a dot, reserved words are ordinary names, as in `a.if`, so `checkIdentifier` is not
      // called.
      if (tok_.kind != TokenKind::Identifier && tok_.kind != TokenKind::Keyword &&
          tok_.kind != TokenKind::FutureReserved) {
        unexpected(tok_);
      }
      advance();
    } else if (is("[")) {
      advance();
      expression(false);
      expect("]");
    } else {
      return false;
    }
    const std::size_t start = e.start;
    // Starts afresh so that the name and the bracket flag of the object do not carry over to the
    // member.
    e = other(start);
    e.kind = Expr::Kind::Member;
    return true;
  }

  Expr leftHandSide() {
    // `newExpression` takes at most one argument list for its `new`; later suffixes are read by
    // the loop, so `.c` in `new a.b().c` applies to the new object.
    Expr e = isKeyword("new") ? newExpression() : primary();
    for (;;) {
      if (memberSuffix(e)) {
        continue;
      }
      if (is("(")) {
        arguments();
        const std::size_t start = e.start;
        e = other(start);
        e.kind = Expr::Kind::Call;
        continue;
      }
      return e;
    }
  }

  // `new` callee arguments?, at the `new` keyword.
  [[gnu::noinline]] Expr newExpression() {
    DepthGuard guard(*this);
    const std::size_t start = tok_.start;
    advance();
    // The callee is read without call suffixes, because the first `(` holds the arguments of
    // `new`. In `new new a()()` the inner `new` takes the first pair and the outer one the second.
    Expr callee = isKeyword("new") ? newExpression() : primary();
    while (memberSuffix(callee)) {
    }
    if (is("(")) {
      arguments();
    }
    return other(start);
  }

  [[gnu::noinline]] void arguments() {
    expect("(");
    if (!is(")")) {
      for (;;) {
        // Reads an assignment rather than a full expression, which would swallow the commas
        // between arguments. One is required after each comma, so `f(a,)` is refused.
        assignment(false);
        if (is(")")) {
          break;
        }
        expect(",");
      }
    }
    expect(")");
  }

  Expr primary() {
    Expr e = other(tok_.start);
    switch (tok_.kind) {
      case TokenKind::Identifier:
        checkIdentifier(tok_);
        e.kind = Expr::Kind::Identifier;
        e.name = tok_.name;
        advance();
        return e;
      case TokenKind::Number:
        checkLiteral(tok_);
        advance();
        return e;
      case TokenKind::String:
        checkLiteral(tok_);
        e.kind = Expr::Kind::String;
        advance();
        return e;
      case TokenKind::Keyword:
        if (tok_.name == "this" || tok_.name == "null" || tok_.name == "true" ||
            tok_.name == "false") {
          advance();
          return e;
        }
        if (tok_.name == "function") {
          function(false);
          return e;
        }
        unexpected(tok_);
      case TokenKind::Punctuator:
        if (is("(")) {
          // Keeps what the inner expression is (so `(a) = 1` assigns to a
          // name) but reports it from its opening bracket.
          advance();
          Expr inner = expression(false);
          expect(")");
          inner.parenthesized = true;
          inner.start = e.start;
          return inner;
        }
        if (is("[")) {
          arrayLiteral();
          return e;
        }
        if (is("{")) {
          objectLiteral();
          return e;
        }
        if (is("/") || is("/=")) {
          // An operand is due here, so the slash cannot mean division. The lexer must reread from
          // this token before anything else is read.
          tok_ = lexer_.regularExpression(tok_);
          advance();
          return e;
        }
        unexpected(tok_);
      case TokenKind::End:
      case TokenKind::FutureReserved:
      case TokenKind::RegularExpression:
        break;
    }
    unexpected(tok_);
  }

  [[gnu::noinline]] void arrayLiteral() {
    advance();
    while (!is("]")) {
      // A comma with no element before it is a hole, as in `[, a, , b]`; the same loop lets a
      // trailing comma pass.
      if (is(",")) {
        advance();
        continue;
      }
      assignment(false);
      if (!is("]")) {
        expect(",");
      }
    }
    advance();
  }

  // The name a property key gives, after checking the key token; advances.
  [[gnu::noinline]] std::string propertyKey() {
    std::string key;
    switch (tok_.kind) {
      case TokenKind::Identifier:
      case TokenKind::Keyword:
      case TokenKind::FutureReserved:
        key = tok_.name;
        break;
      case TokenKind::String:
        checkLiteral(tok_);
        // Keys are compared in decoded form, so `a`, `"a"` and `"\x61"` all count as the same
        // property, as do `1` and `1.0`.
        key = stringKey(lexer_.text(tok_));
        break;
      case TokenKind::Number:
        checkLiteral(tok_);
        key = numberKey(lexer_.text(tok_));
        break;
      default:
        unexpected(tok_);
    }
    advance();
    return key;
  }

  [[gnu::noinline]] void objectLiteral() {
    // Bits, so that one byte per name can record a getter and a setter together.
    enum : std::uint8_t { kData = 1, kGetter = 2, kSetter = 4 };
    std::unordered_map<std::string, std::uint8_t> seen;
    advance();
    while (!is("}")) {
      const Token first = tok_;
      std::string key;
      std::size_t keyAt = first.start;
      std::uint8_t kind = kData;
      // Whether `get` or `set` is a plain key or introduces an accessor depends on the next token:
      // `{get: 1}` has a property named get, while in `{get x() {}}` the name follows and errors
      // point at it.
      const bool accessorWord = first.kind == TokenKind::Identifier && !first.escaped &&
                                (first.name == "get" || first.name == "set");
      if (accessorWord) {
        advance();
        if (is(":")) {
          key = first.name;
        } else {
          kind = first.name == "get" ? kGetter : kSetter;
          keyAt = tok_.start;
          key = propertyKey();
        }
      } else {
        key = propertyKey();
      }
      if (kind == kData) {
        expect(":");
        assignment(false);
      } else {
        FunctionHead head;
        expect("(");
        // A setter takes exactly one parameter and a getter none; the brackets are checked around
        // that.
        if (kind == kSetter) {
          headName(head, false);
        }
        expect(")");
        functionBody(head);
      }
      // Creates a zero entry for a new name. The lookup comes after the value is read, so an error
      // inside the value is reported before a clash of names.
      std::uint8_t& before = seen[key];
      if (kind == kData) {
        if ((before & kData) != 0 && ctx_.strict) {
          fail(keyAt, kStrictDuplicateProperty);
        }
        if ((before & (kGetter | kSetter)) != 0) {
          fail(keyAt, kAccessorDataProperty);
        }
      } else {
        if ((before & kData) != 0) {
          fail(keyAt, kAccessorDataProperty);
        }
        // A getter and a setter may share a name: after `get x` the entry is 2, `set x` tests 2 &
        // 4 = 0 and stores 6. A second `get x` finds 6 & 2 = 2 and fails.
        if ((before & kind) != 0) {
          fail(keyAt, kAccessorGetSet);
        }
      }
      before = static_cast<std::uint8_t>(before | kind);
      // A comma may stand before the closing brace: the loop condition then ends the literal.
      if (!is("}")) {
        expect(",");
      }
    }
    advance();
  }

  // Owns the decoded copies of escaped names, which `tok_`, the labels and the function heads
  // view, so it must live as long as they do.
  Lexer lexer_;
  Dialect dialect_;
  Token tok_;
  Context ctx_;
  std::size_t depth_ = 0;
  // Offset of the last expression statement that was a lone string literal.
  std::size_t bareString_ = std::string::npos;
};

// The line and byte column, both from 1, of byte `offset` of `source`.
std::pair<std::size_t, std::size_t> lineAndColumn(std::string_view source, std::size_t offset) {
  std::size_t line = 1;
  std::size_t lineStart = 0;
  std::size_t i = 0;
  while (i < offset) {
    if (const std::size_t n = lineTerminatorLength(source, i); n != 0) {
      i += n;
      ++line;
      lineStart = i;
    } else {
      ++i;
    }
  }
  return {line, offset - lineStart + 1};
}

}  // namespace

// Gives nothing when no error was found, and also when memory runs out, so an empty result is not
// proof that the whole source was read.
std::optional<SyntaxError> check(std::string_view source, const Dialect& dialect) noexcept {
  try {
    Parser parser(source, dialect);
    parser.program();
    return std::nullopt;
  } catch (const Failure& failure) {
    // Copying the message allocates, and the handler further down does not cover exceptions thrown
    // inside this one, so it needs a `try` of its own to keep the noexcept promise.
    try {
      const auto [line, column] = lineAndColumn(source, failure.at);
      return SyntaxError{line, column, failure.message};
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::string describe(long line, long column, std::string_view message) {
  std::string text(kScriptName);
  text += kLineWord;
  text += std::to_string(line);
  text += ':';
  text += std::to_string(column);
  text += ' ';
  text += message;
  return text;
}

std::string describe(const SyntaxError& error) {
  return describe(static_cast<long>(error.line), static_cast<long>(error.column), error.message);
}

}  // namespace platform::syntax
