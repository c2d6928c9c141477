// Effect-file front end.
//
// [SECTION] Source files and edits: the text of the effect and of each #include, and the
//           replacements (blanks, "float" for bool/int) applied when the HLSL text is assembled.
// [SECTION] Lexer and preprocessor: tokens with their place; #define, #undef, #if family,
//           #include; object-like macros are expanded for the effect constructs.
// [SECTION] Parser: top-level declarations, functions, annotations, values, sampler states,
//           techniques.
// [SECTION] Assembly of the HLSL text.
#include "platform/gpu/effect/EffectParser.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <strings.h>

namespace Kestrivane::Platform::Effect {

bool IsTextureType(BaseType type) { return type >= BaseType_Texture && type <= BaseType_TextureCube; }

bool IsSamplerType(BaseType type) { return type >= BaseType_Sampler && type <= BaseType_SamplerCube; }

namespace {

// Limits against hostile text: include nesting, macro expansion depth and total tokens.
constexpr int MaxIncludeDepth = 16;
constexpr int MaxMacroDepth = 32;
constexpr size_t MaxTokens = 4u << 20;
constexpr unsigned MaxArrayElements = 65536;

// ---------------------------------------------------------------------------------------------
// [SECTION] Source files and edits
// ---------------------------------------------------------------------------------------------

struct Edit {
    size_t offset;
    size_t length;
    std::string text; // replacement; blanks keep the newlines of the replaced range
};

struct IncludeSite {
    size_t start, end; // the directive's characters (without its line end)
    int line;          // the directive's line
    int child;         // index of the included file, -1 when it was not read (skipped branch)
};

struct SourceFile {
    std::string name;
    std::string text;
    std::vector<Edit> edits;
    std::vector<IncludeSite> includes;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Lexer and preprocessor
// ---------------------------------------------------------------------------------------------

enum TokenKind { Token_End = 0, Token_Ident, Token_Number, Token_String, Token_Punct };

struct Token {
    TokenKind kind = Token_End;
    std::string text;
    int file = 0;
    size_t offset = 0, length = 0; // characters in the file that this token came from
    int line = 0;
    bool fromMacro = false;   // from a macro's value: offset and length are those of the macro's use
    bool firstOnLine = false; // nothing but whitespace or comments before it on its line
};

struct Macro {
    std::string value;
    bool functionLike = false;
};

class Preprocessor {
public:
    Preprocessor(std::vector<SourceFile>& files, const IncludeReader& includes, std::string& error)
        : mFiles(files), mIncludes(includes), mError(error) {}

    void Define(const std::string& name, const std::string& value) { mMacros[name] = Macro{value, false}; }

    // Tokenizes file index f (recursively its includes) into mTokens. False on error.
    bool Run(int f, int depth);

    std::vector<Token> mTokens;

private:
    bool Fail(int file, int line, const std::string& message) {
        mError = mFiles[file].name + "(" + std::to_string(line) + "): error: " + message;
        return false;
    }
    bool Directive(int f, size_t start, size_t end, int line, int depth);
    bool Active() const {
        for (const Cond& c : mConds)
            if (!c.active)
                return false;
        return true;
    }
    bool Emit(Token token, int depth);
    bool EvalCondition(const std::string& text, int file, int line, long& value);

    struct Cond {
        bool active;    // this branch is taken
        bool anyTaken;  // some branch of this #if was taken
        bool parentActive;
        bool sawElse;
    };

    std::vector<SourceFile>& mFiles;
    const IncludeReader& mIncludes;
    std::string& mError;
    std::map<std::string, Macro> mMacros;
    std::vector<Cond> mConds;
    std::set<std::string> mExpanding;
};

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one token of text starting at i (comments and whitespace skipped before it). Lines are
// counted in line. Returns false at the end. Used for files and for macro values alike.
bool LexOne(const std::string& s, size_t& i, int& line, Token& t, bool& atLineStart) {
    const size_t n = s.size();
    for (;;) {
        if (i >= n)
            return false;
        char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
            atLineStart = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == '\\' && i + 1 < n && (s[i + 1] == '\n' || s[i + 1] == '\r')) {
            ++i; // line continuation outside a directive: just whitespace
        } else if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            while (i < n && s[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            i += 2;
            while (i < n && !(s[i] == '*' && i + 1 < n && s[i + 1] == '/')) {
                if (s[i] == '\n')
                    ++line;
                ++i;
            }
            i = (i < n) ? i + 2 : n;
        } else {
            break;
        }
    }
    const size_t start = i;
    const char c = s[i];
    t = Token{};
    t.line = line;
    t.offset = start;
    t.firstOnLine = atLineStart;
    if (IsIdentStart(c)) {
        while (i < n && IsIdentChar(s[i]))
            ++i;
        t.kind = Token_Ident;
    } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(s[i + 1]))) {
        while (i < n && (IsIdentChar(s[i]) || s[i] == '.' ||
                         ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E') &&
                          !(s[start] == '0' && start + 1 < n && (s[start + 1] == 'x' || s[start + 1] == 'X')))))
            ++i;
        t.kind = Token_Number;
    } else if (c == '"') {
        ++i;
        while (i < n && s[i] != '"' && s[i] != '\n') {
            if (s[i] == '\\' && i + 1 < n && s[i + 1] != '\n')
                ++i;
            ++i;
        }
        if (i < n && s[i] == '"')
            ++i;
        t.kind = Token_String;
    } else {
        static const char* const Pairs[] = {"&&", "||", "==", "!=", "<=", ">=", "<<", ">>", "##", "::"};
        t.kind = Token_Punct;
        i += 1;
        for (const char* p : Pairs)
            if (s.compare(start, 2, p) == 0) {
                i = start + 2;
                break;
            }
    }
    t.length = i - start;
    t.text = s.substr(start, t.length);
    atLineStart = false;
    return true;
}

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r'))
        --b;
    return s.substr(a, b - a);
}

bool Preprocessor::Emit(Token token, int depth) {
    if (mTokens.size() >= MaxTokens)
        return Fail(token.file, token.line, "effect text too long");
    if (token.kind == Token_Ident) {
        auto it = mMacros.find(token.text);
        if (it != mMacros.end() && !it->second.functionLike && !mExpanding.count(token.text)) {
            if (depth >= MaxMacroDepth)
                return Fail(token.file, token.line, "macro '" + token.text + "' nests too deeply");
            mExpanding.insert(token.text);
            const std::string value = it->second.value;
            size_t i = 0;
            int line = 0;
            bool lineStart = false;
            Token sub;
            bool ok = true;
            while (ok && LexOne(value, i, line, sub, lineStart)) {
                sub.file = token.file;
                sub.offset = token.offset;
                sub.length = token.length;
                sub.line = token.line;
                sub.fromMacro = true;
                ok = Emit(sub, depth + 1);
            }
            mExpanding.erase(token.text);
            return ok;
        }
    }
    mTokens.push_back(std::move(token));
    return true;
}

bool Preprocessor::Run(int f, int depth) {
    if (depth > MaxIncludeDepth)
        return Fail(f, 1, "#include nests too deeply");
    const size_t condBase = mConds.size();
    size_t i = 0;
    int line = 1;
    bool lineStart = true;
    Token t;
    while (LexOne(mFiles[f].text, i, line, t, lineStart)) {
        t.file = f;
        if (t.kind == Token_Punct && t.text == "#" && t.firstOnLine) {
            // A directive runs to the end of its line; "\" at a line end continues it.
            const std::string& s = mFiles[f].text;
            size_t end = t.offset;
            int extraLines = 0;
            while (end < s.size() && s[end] != '\n') {
                if (s[end] == '\\' && end + 1 < s.size() && s[end + 1] == '\n') {
                    end += 2;
                    ++extraLines;
                    continue;
                }
                if (s[end] == '\\' && end + 2 < s.size() && s[end + 1] == '\r' && s[end + 2] == '\n') {
                    end += 3;
                    ++extraLines;
                    continue;
                }
                ++end;
            }
            if (!Directive(f, t.offset, end, t.line, depth))
                return false;
            i = end;
            line = t.line + extraLines;
            lineStart = false;
            continue;
        }
        if (Active() && !Emit(t, 0))
            return false;
    }
    if (mConds.size() != condBase)
        return Fail(f, line, "#if without #endif");
    return true;
}

// Tokens of a directive's text (after the directive name), comments removed.
std::vector<Token> LexLine(const std::string& text) {
    std::vector<Token> out;
    size_t i = 0;
    int line = 0;
    bool ls = false;
    Token t;
    while (LexOne(text, i, line, t, ls))
        out.push_back(t);
    return out;
}

// #if expression evaluation: C preprocessor integer arithmetic.
class CondEval {
public:
    CondEval(const std::vector<Token>& tokens, const std::map<std::string, Macro>& macros)
        : mTokens(tokens), mMacros(macros) {}
    bool Eval(long& value) {
        value = Ternary(0);
        return mOk && mPos == mTokens.size();
    }

private:
    const Token* Peek() const { return mPos < mTokens.size() ? &mTokens[mPos] : nullptr; }
    bool Accept(const char* p) {
        if (const Token* t = Peek(); t && t->kind == Token_Punct && t->text == p) {
            ++mPos;
            return true;
        }
        return false;
    }
    long Ternary(int depth) {
        long c = Binary(0, depth);
        if (Accept("?")) {
            long a = Ternary(depth + 1);
            if (!Accept(":"))
                mOk = false;
            long b = Ternary(depth + 1);
            return c ? a : b;
        }
        return c;
    }
    static int Precedence(const std::string& op) {
        static const std::pair<const char*, int> Table[] = {
            {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4}, {"&", 5}, {"==", 6}, {"!=", 6},
            {"<", 7}, {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9},
            {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
        for (auto& [name, prec] : Table)
            if (op == name)
                return prec;
        return 0;
    }
    long Binary(int minPrec, int depth) {
        long lhs = Unary(depth);
        for (;;) {
            const Token* t = Peek();
            if (!t || t->kind != Token_Punct)
                return lhs;
            int prec = Precedence(t->text);
            if (prec == 0 || prec <= minPrec)
                return lhs;
            std::string op = t->text;
            ++mPos;
            long rhs = Binary(prec, depth);
            lhs = Apply(op, lhs, rhs);
        }
    }
    long Apply(const std::string& op, long a, long b) {
        if (op == "||") return a || b;
        if (op == "&&") return a && b;
        if (op == "|") return a | b;
        if (op == "^") return a ^ b;
        if (op == "&") return a & b;
        if (op == "==") return a == b;
        if (op == "!=") return a != b;
        if (op == "<") return a < b;
        if (op == ">") return a > b;
        if (op == "<=") return a <= b;
        if (op == ">=") return a >= b;
        if (op == "<<") return (b >= 0 && b < 63) ? (long)((unsigned long)a << b) : 0;
        if (op == ">>") return (b >= 0 && b < 63) ? a >> b : 0;
        if (op == "+") return (long)((unsigned long)a + (unsigned long)b);
        if (op == "-") return (long)((unsigned long)a - (unsigned long)b);
        if (op == "*") return (long)((unsigned long)a * (unsigned long)b);
        if (b == 0 || (a == LONG_MIN && b == -1)) {
            mOk = false;
            return 0;
        }
        return op == "/" ? a / b : a % b;
    }
    long Unary(int depth) {
        if (depth > 64) {
            mOk = false;
            return 0;
        }
        if (Accept("!")) return !Unary(depth + 1);
        if (Accept("-")) return (long)(0ul - (unsigned long)Unary(depth + 1));
        if (Accept("+")) return Unary(depth + 1);
        if (Accept("~")) return ~Unary(depth + 1);
        if (Accept("(")) {
            long v = Ternary(depth + 1);
            if (!Accept(")"))
                mOk = false;
            return v;
        }
        const Token* t = Peek();
        if (!t) {
            mOk = false;
            return 0;
        }
        ++mPos;
        if (t->kind == Token_Number)
            return strtol(t->text.c_str(), nullptr, 0);
        if (t->kind == Token_Ident) {
            if (t->text == "defined") {
                bool paren = Accept("(");
                const Token* name = Peek();
                if (!name || name->kind != Token_Ident) {
                    mOk = false;
                    return 0;
                }
                ++mPos;
                if (paren && !Accept(")"))
                    mOk = false;
                return mMacros.count(name->text) ? 1 : 0;
            }
            // A macro's value as a number (one level deep); undefined names count as 0.
            auto it = mMacros.find(t->text);
            if (it != mMacros.end() && depth < 32) {
                std::vector<Token> sub = LexLine(it->second.value);
                CondEval inner(sub, mMacros);
                long v = 0;
                if (!sub.empty() && inner.Eval(v))
                    return v;
            }
            return 0;
        }
        mOk = false;
        return 0;
    }

    const std::vector<Token>& mTokens;
    const std::map<std::string, Macro>& mMacros;
    size_t mPos = 0;
    bool mOk = true;
};

bool Preprocessor::EvalCondition(const std::string& text, int file, int line, long& value) {
    std::vector<Token> tokens = LexLine(text);
    CondEval eval(tokens, mMacros);
    if (tokens.empty() || !eval.Eval(value))
        return Fail(file, line, "bad #if expression '" + Trim(text) + "'");
    return true;
}

bool Preprocessor::Directive(int f, size_t start, size_t end, int line, int depth) {
    // The directive text with line continuations joined.
    const std::string& s = mFiles[f].text;
    std::string text;
    for (size_t k = start + 1; k < end; ++k) {
        if (s[k] == '\\' && k + 1 < end && s[k + 1] == '\n') {
            ++k;
            text += ' ';
        } else if (s[k] == '\\' && k + 2 < end && s[k + 1] == '\r' && s[k + 2] == '\n') {
            k += 2;
            text += ' ';
        } else {
            text += s[k];
        }
    }
    size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
        ++p;
    size_t q = p;
    while (q < text.size() && IsIdentChar(text[q]))
        ++q;
    const std::string name = text.substr(p, q - p);
    const std::string rest = text.substr(q);
    const bool active = Active();

    if (name == "if" || name == "ifdef" || name == "ifndef") {
        bool taken = false;
        if (active) {
            if (name == "if") {
                long v = 0;
                if (!EvalCondition(rest, f, line, v))
                    return false;
                taken = v != 0;
            } else {
                std::vector<Token> tokens = LexLine(rest);
                if (tokens.empty() || tokens[0].kind != Token_Ident)
                    return Fail(f, line, "#" + name + " without a name");
                taken = (mMacros.count(tokens[0].text) != 0) == (name == "ifdef");
            }
        }
        mConds.push_back(Cond{taken, taken, active, false});
        return true;
    }
    if (name == "elif" || name == "else" || name == "endif") {
        if (mConds.empty())
            return Fail(f, line, "#" + name + " without #if");
        Cond& c = mConds.back();
        if (name == "endif") {
            mConds.pop_back();
            return true;
        }
        if (c.sawElse)
            return Fail(f, line, "#" + name + " after #else");
        if (name == "else") {
            c.sawElse = true;
            c.active = c.parentActive && !c.anyTaken;
            c.anyTaken = c.anyTaken || c.active;
            return true;
        }
        bool taken = false;
        if (c.parentActive && !c.anyTaken) {
            long v = 0;
            if (!EvalCondition(rest, f, line, v))
                return false;
            taken = v != 0;
        }
        c.active = taken;
        c.anyTaken = c.anyTaken || taken;
        return true;
    }
    if (!active)
        return true;
    if (name == "define") {
        size_t a = 0;
        while (a < rest.size() && (rest[a] == ' ' || rest[a] == '\t'))
            ++a;
        size_t b = a;
        while (b < rest.size() && IsIdentChar(rest[b]))
            ++b;
        if (b == a || !IsIdentStart(rest[a]))
            return Fail(f, line, "#define without a name");
        Macro m;
        m.functionLike = b < rest.size() && rest[b] == '(';
        // Comments in the value are dropped by the lexer when the value is used.
        m.value = Trim(rest.substr(b));
        mMacros[rest.substr(a, b - a)] = m;
        return true;
    }
    if (name == "undef") {
        std::vector<Token> tokens = LexLine(rest);
        if (!tokens.empty())
            mMacros.erase(tokens[0].text);
        return true;
    }
    if (name == "include") {
        std::vector<Token> tokens = LexLine(rest);
        std::string file;
        if (!tokens.empty() && tokens[0].kind == Token_String && tokens[0].text.size() >= 2) {
            file = tokens[0].text.substr(1, tokens[0].text.size() - 2);
        } else if (!tokens.empty() && tokens[0].text == "<") {
            size_t open = rest.find('<'), close = rest.find('>');
            if (open != std::string::npos && close != std::string::npos && close > open)
                file = rest.substr(open + 1, close - open - 1);
        }
        if (file.empty())
            return Fail(f, line, "#include without a file name");
        std::string childText;
        if (!mIncludes || !mIncludes(file, mFiles[f].name, childText))
            return Fail(f, line, "cannot open include file '" + file + "'");
        SourceFile child;
        child.name = file;
        child.text = std::move(childText);
        mFiles.push_back(std::move(child));
        const int index = (int)mFiles.size() - 1;
        mFiles[f].includes.push_back(IncludeSite{start, end, line, index});
        return Run(index, depth + 1);
    }
    if (name == "error")
        return Fail(f, line, "#error" + rest);
    // #pragma, #line and empty directives pass through to the compiler.
    return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Parser
// ---------------------------------------------------------------------------------------------

struct TypeInfo {
    BaseType type = BaseType_Void;
    int rows = 1, columns = 1;
};

// Reads a type name: scalars, vectors (float3), matrices (float4x4), objects.
bool ParseTypeName(const std::string& name, TypeInfo& info) {
    static const std::pair<const char*, BaseType> Objects[] = {
        {"string", BaseType_String}, {"texture", BaseType_Texture},
        {"texture1D", BaseType_Texture1D}, {"texture2D", BaseType_Texture2D},
        {"texture3D", BaseType_Texture3D}, {"textureCUBE", BaseType_TextureCube},
        {"sampler", BaseType_Sampler}, {"sampler1D", BaseType_Sampler1D},
        {"sampler2D", BaseType_Sampler2D}, {"sampler3D", BaseType_Sampler3D},
        {"samplerCUBE", BaseType_SamplerCube}, {"VertexShader", BaseType_VertexShader},
        {"PixelShader", BaseType_PixelShader}, {"void", BaseType_Void}};
    for (auto& [text, type] : Objects)
        if (strcasecmp(name.c_str(), text) == 0) {
            info = TypeInfo{type, 1, 1};
            return true;
        }
    static const std::pair<const char*, BaseType> Scalars[] = {
        {"bool", BaseType_Bool}, {"int", BaseType_Int}, {"uint", BaseType_Int},
        {"dword", BaseType_Int}, {"half", BaseType_Float}, {"float", BaseType_Float},
        {"double", BaseType_Float}, {"min16float", BaseType_Float}};
    for (auto& [text, type] : Scalars) {
        const size_t len = strlen(text);
        if (name.compare(0, len, text) != 0)
            continue;
        const std::string dims = name.substr(len);
        if (dims.empty()) {
            info = TypeInfo{type, 1, 1};
            return true;
        }
        if (dims.size() == 1 && dims[0] >= '1' && dims[0] <= '4') {
            info = TypeInfo{type, 1, dims[0] - '0'};
            return true;
        }
        if (dims.size() == 3 && dims[1] == 'x' && dims[0] >= '1' && dims[0] <= '4' && dims[2] >= '1' && dims[2] <= '4') {
            info = TypeInfo{type, dims[0] - '0', dims[2] - '0'};
            return true;
        }
    }
    if (name == "vector") {
        info = TypeInfo{BaseType_Float, 1, 4};
        return true;
    }
    if (name == "matrix") {
        info = TypeInfo{BaseType_Float, 4, 4};
        return true;
    }
    return false;
}

bool ParseNumber(const std::string& text, double& value) {
    if (text.empty())
        return false;
    std::string body = text;
    const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
    if (hex) {
        char* end = nullptr;
        unsigned long long v = strtoull(body.c_str(), &end, 16);
        while (*end == 'u' || *end == 'U' || *end == 'l' || *end == 'L')
            ++end;
        value = (double)v;
        return *end == 0;
    }
    while (!body.empty() && strchr("fFhHlLuU", body.back()))
        body.pop_back();
    if (body.empty())
        return false;
    char* end = nullptr;
    value = strtod(body.c_str(), &end);
    return end && *end == 0;
}

class Parser {
public:
    Parser(std::vector<SourceFile>& files, std::vector<Token>& tokens, std::string& error, EffectSource& out)
        : mFiles(files), mTokens(tokens), mError(error), mOut(out) {}

    bool Run() {
        while (!AtEnd()) {
            if (!TopLevel())
                return false;
        }
        return true;
    }

private:
    // Token access ----------------------------------------------------------------------------
    bool AtEnd() const { return mPos >= mTokens.size(); }
    const Token& Peek(size_t ahead = 0) const {
        static const Token End{};
        return mPos + ahead < mTokens.size() ? mTokens[mPos + ahead] : End;
    }
    bool IsPunct(const char* p, size_t ahead = 0) const {
        const Token& t = Peek(ahead);
        return t.kind == Token_Punct && t.text == p;
    }
    bool IsIdent(const char* word, size_t ahead = 0) const {
        const Token& t = Peek(ahead);
        return t.kind == Token_Ident && t.text == word;
    }
    bool IsIdentNoCase(const char* word, size_t ahead = 0) const {
        const Token& t = Peek(ahead);
        return t.kind == Token_Ident && strcasecmp(t.text.c_str(), word) == 0;
    }
    SourcePos PosOf(const Token& t) const { return SourcePos{mFiles[t.file].name, t.line}; }
    bool Fail(const std::string& message) {
        const Token& t = AtEnd() ? (mTokens.empty() ? Peek() : mTokens.back()) : Peek();
        const std::string file = mTokens.empty() ? mFiles[0].name : mFiles[t.file].name;
        mError = file + "(" + std::to_string(t.line) + "): error: " + message;
        return false;
    }
    bool Expect(const char* p) {
        if (!IsPunct(p))
            return Fail(std::string("'") + p + "' expected" + Near());
        ++mPos;
        return true;
    }
    std::string Near() const {
        if (AtEnd())
            return " at the end of the effect";
        return " near '" + Peek().text + "'";
    }
    bool ExpectIdent(std::string& name) {
        if (Peek().kind != Token_Ident)
            return Fail("name expected" + Near());
        name = Peek().text;
        ++mPos;
        return true;
    }
    // Skips a balanced group starting at an opening bracket.
    bool SkipGroup() {
        const std::string open = Peek().text;
        const char* close = open == "(" ? ")" : open == "[" ? "]" : "}";
        int depth = 0;
        while (!AtEnd()) {
            const Token& t = Peek();
            if (t.kind == Token_Punct) {
                if (t.text == "(" || t.text == "[" || t.text == "{")
                    ++depth;
                else if (t.text == ")" || t.text == "]" || t.text == "}") {
                    --depth;
                    if (depth == 0) {
                        if (t.text != close)
                            return Fail(std::string("'") + close + "' expected" + Near());
                        ++mPos;
                        return true;
                    }
                }
            }
            ++mPos;
        }
        return Fail(std::string("'") + close + "' expected at the end of the effect");
    }

    // Edits -------------------------------------------------------------------------------------
    // Blanks the characters of tokens [first, last): the compiler sees spaces there.
    void Blank(size_t first, size_t last) {
        for (size_t k = first; k < last && k < mTokens.size(); ++k) {
            const Token& t = mTokens[k];
            if (k > first && t.fromMacro && mTokens[k - 1].fromMacro && mTokens[k - 1].offset == t.offset &&
                mTokens[k - 1].file == t.file)
                continue; // one macro use gives several tokens at one place
            mFiles[t.file].edits.push_back(Edit{t.offset, t.length, std::string()});
        }
    }
    void Replace(const Token& t, const std::string& text) {
        mFiles[t.file].edits.push_back(Edit{t.offset, t.length, text});
    }

    // Top level -------------------------------------------------------------------------------
    bool TopLevel() {
        if (IsPunct(";")) {
            ++mPos;
            return true;
        }
        if (IsIdent("technique") || IsIdent("Technique") || IsIdent("technique9"))
            return Technique();
        if (IsIdent("struct") || IsIdent("typedef")) {
            while (!AtEnd() && !IsPunct(";")) {
                if (IsPunct("{")) {
                    if (!SkipGroup())
                        return false;
                    continue;
                }
                ++mPos;
            }
            if (!AtEnd())
                ++mPos;
            return true;
        }
        if (IsIdent("cbuffer") || IsIdent("tbuffer"))
            return Fail("constant buffers are not supported by Direct3D 9 effects");
        if (IsPunct("[")) // attributes of a function
            return SkipGroup();
        return Declaration();
    }

    bool Declaration() {
        const size_t first = mPos;
        ParameterDecl p;
        p.pos = PosOf(Peek());
        static const char* const Modifiers[] = {"uniform", "extern", "shared", "volatile", "inline",
                                                "precise", "nointerpolation", "linear", "centroid",
                                                "noperspective", "sample", "groupshared", "in"};
        for (;;) {
            if (IsIdent("static")) {
                p.isStatic = true;
            } else if (IsIdent("const")) {
                p.isConst = true;
            } else if (IsIdent("row_major")) {
                p.rowMajor = true;
            } else if (IsIdent("column_major")) {
                p.columnMajor = true;
            } else {
                bool modifier = false;
                for (const char* m : Modifiers)
                    if (IsIdent(m))
                        modifier = true;
                if (!modifier)
                    break;
            }
            ++mPos;
        }
        if (Peek().kind != Token_Ident)
            return Fail("declaration expected" + Near());
        const size_t typeToken = mPos;
        p.typeName = Peek().text;
        ++mPos;
        TypeInfo info;
        if (IsPunct("<") && (p.typeName == "vector" || p.typeName == "matrix")) {
            // vector<float, 4>, matrix<float, 4, 4>
            ++mPos;
            std::string scalar;
            if (!ExpectIdent(scalar))
                return false;
            std::vector<int> dims;
            while (IsPunct(",")) {
                ++mPos;
                double v = 0;
                if (Peek().kind != Token_Number || !ParseNumber(Peek().text, v) || v < 1 || v > 4)
                    return Fail("bad dimension" + Near());
                dims.push_back((int)v);
                ++mPos;
            }
            if (!Expect(">"))
                return false;
            if (!ParseTypeName(scalar, info))
                return Fail("unknown type '" + scalar + "'");
            if (p.typeName == "vector" && dims.size() == 1)
                info.columns = dims[0];
            else if (p.typeName == "matrix" && dims.size() == 2) {
                info.rows = dims[0];
                info.columns = dims[1];
            } else
                return Fail("bad " + p.typeName + " type");
        } else if (!ParseTypeName(p.typeName, info)) {
            info.type = BaseType_Struct;
        }
        p.type = info.type;
        p.rows = info.rows;
        p.columns = info.columns;

        if (Peek().kind != Token_Ident)
            return Fail("name expected" + Near());
        // A function: keep it for the compiler.
        if (IsPunct("(", 1))
            return Function(first);

        // Variables (one or more declarators).
        for (;;) {
            ParameterDecl decl = p;
            const Token& nameToken = Peek();
            decl.name = nameToken.text;
            decl.pos = PosOf(nameToken);
            ++mPos;
            if (!Declarator(decl, typeToken))
                return false;
            if (!decl.isStatic)
                mOut.parameters.push_back(std::move(decl));
            if (IsPunct(",")) {
                ++mPos;
                if (Peek().kind != Token_Ident)
                    return Fail("name expected" + Near());
                continue;
            }
            const size_t semicolon = mPos;
            if (!Expect(";"))
                return false;
            // Object declarations that HLSL cannot hold are removed as a whole.
            const BaseType t = p.type;
            if (!p.isStatic && (t == BaseType_String || IsTextureType(t) || t == BaseType_VertexShader ||
                                t == BaseType_PixelShader))
                Blank(first, semicolon + 1);
            return true;
        }
    }

    // Joins the texts of tokens [first, last) with spaces.
    std::string Text(size_t first, size_t last) const {
        std::string out;
        for (size_t k = first; k < last && k < mTokens.size(); ++k) {
            if (!out.empty())
                out += ' ';
            out += mTokens[k].text;
        }
        return out;
    }

    bool Function(size_t first) {
        FunctionDecl f;
        f.name = Peek().text;
        f.returnType = Text(first, mPos);
        ++mPos; // name
        // The parameters: split at the commas outside brackets.
        ++mPos; // '('
        size_t start = mPos;
        int depth = 0;
        for (;;) {
            if (AtEnd())
                return Fail("')' expected at the end of the effect");
            const Token& t = Peek();
            const bool close = t.kind == Token_Punct && t.text == ")" && depth == 0;
            if (close || (t.kind == Token_Punct && t.text == "," && depth == 0)) {
                if (mPos > start) {
                    FunctionParam param;
                    param.text = Text(start, mPos);
                    for (size_t k = start; k < mPos; ++k) {
                        const Token& pt = mTokens[k];
                        if (pt.kind == Token_Ident && pt.text == "uniform")
                            param.uniform = true;
                        if (pt.kind == Token_Punct && (pt.text == ":" || pt.text == "="))
                            break;
                        if (pt.kind == Token_Ident)
                            param.name = pt.text;
                    }
                    f.params.push_back(std::move(param));
                }
                ++mPos;
                start = mPos;
                if (close)
                    break;
                continue;
            }
            if (t.kind == Token_Punct && (t.text == "(" || t.text == "[" || t.text == "{"))
                ++depth;
            else if (t.kind == Token_Punct && (t.text == ")" || t.text == "]" || t.text == "}"))
                --depth;
            ++mPos;
        }
        while (IsPunct(":")) {
            ++mPos;
            if (Peek().kind != Token_Ident)
                return Fail("semantic expected" + Near());
            f.returnSemantic = Peek().text;
            ++mPos;
            if (IsPunct("("))
                if (!SkipGroup())
                    return false;
        }
        mOut.functions.push_back(std::move(f));
        if (IsPunct(";")) {
            ++mPos;
            return true;
        }
        if (!IsPunct("{"))
            return Fail("'{' expected" + Near());
        return SkipGroup();
    }

    // After the name: [array] [: semantic] [: register(..)] [<annotations>] [= value]
    bool Declarator(ParameterDecl& decl, size_t typeToken) {
        if (IsPunct("[")) {
            ++mPos;
            double v = 0;
            if (Peek().kind != Token_Number || !ParseNumber(Peek().text, v) || v < 1 || v > MaxArrayElements)
                return Fail("bad array size" + Near());
            decl.elements = (unsigned)v;
            ++mPos;
            if (!Expect("]"))
                return false;
        }
        while (IsPunct(":")) {
            ++mPos;
            if (Peek().kind != Token_Ident)
                return Fail("semantic expected" + Near());
            if (IsIdent("register") || IsIdent("packoffset")) {
                ++mPos;
                if (!IsPunct("("))
                    return Fail("'(' expected" + Near());
                if (Peek(1).kind == Token_Ident && IsPunct(")", 2))
                    decl.registerName = Peek(1).text;
                if (!SkipGroup())
                    return false;
                continue;
            }
            decl.semantic = Peek().text;
            ++mPos;
        }
        if (IsPunct("<")) {
            const size_t start = mPos;
            if (!Annotations(decl.annotations))
                return false;
            Blank(start, mPos);
        }
        const bool numeric = decl.type == BaseType_Bool || decl.type == BaseType_Int || decl.type == BaseType_Float;
        if (IsPunct("=")) {
            const size_t start = mPos;
            ++mPos;
            if (IsSamplerType(decl.type)) {
                if (!SamplerState(decl))
                    return false;
            } else if (decl.type == BaseType_VertexShader || decl.type == BaseType_PixelShader) {
                StateAssignment a;
                if (!ShaderValue(a))
                    return false;
                decl.shader = a.shader;
            } else if (decl.type == BaseType_String) {
                if (Peek().kind != Token_String)
                    return Fail("string expected" + Near());
                while (Peek().kind == Token_String) {
                    decl.stringDefault += Unquote(Peek().text);
                    ++mPos;
                }
            } else {
                if (!Initializer(decl.defaults))
                    return false;
            }
            // Defaults of parameters are applied by the effect; constants stay for the compiler.
            if (!(numeric && (decl.isConst || decl.isStatic)) && decl.type != BaseType_Struct)
                Blank(start, mPos);
        }
        // Parameters reach the shader in the register file as floats.
        if ((decl.type == BaseType_Bool || decl.type == BaseType_Int) && !decl.isStatic && !decl.isConst) {
            const Token& t = mTokens[typeToken];
            // A type from a macro is replaced at the macro's use when the macro gave this one token.
            auto sameUse = [&](size_t k) {
                return k < mTokens.size() && mTokens[k].fromMacro && mTokens[k].file == t.file &&
                       mTokens[k].offset == t.offset;
            };
            const bool single = !t.fromMacro || (!(typeToken > 0 && sameUse(typeToken - 1)) && !sameUse(typeToken + 1));
            if (single && !mReplacedType.count(typeToken)) {
                std::string replaced = "float";
                if (decl.rows > 1)
                    replaced += std::to_string(decl.rows) + "x" + std::to_string(decl.columns);
                else if (decl.columns > 1)
                    replaced += std::to_string(decl.columns);
                Replace(t, replaced);
                mReplacedType.insert(typeToken);
            }
        }
        return true;
    }

    static std::string Unquote(const std::string& s) {
        std::string out;
        for (size_t k = 1; k + 1 < s.size(); ++k) {
            if (s[k] == '\\' && k + 2 < s.size()) {
                ++k;
                switch (s[k]) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                default: out += s[k]; break;
                }
                continue;
            }
            out += s[k];
        }
        return out;
    }

    // A numeric initializer: constant expressions (+ - * / and parentheses), constructors such
    // as float4(...) and brace lists; the values in order, true/false as 1/0.
    bool Initializer(std::vector<float>& values) {
        std::vector<float> v;
        if (!InitValue(v, 0))
            return false;
        values.insert(values.end(), v.begin(), v.end());
        if (!IsPunct(";") && !IsPunct(","))
            return Fail("unsupported initializer" + Near());
        return true;
    }
    bool InitValue(std::vector<float>& out, int depth) {
        if (depth > 64)
            return Fail("initializer nests too deeply");
        if (IsPunct("{")) {
            ++mPos;
            while (!IsPunct("}")) {
                std::vector<float> item;
                if (!InitValue(item, depth + 1))
                    return false;
                out.insert(out.end(), item.begin(), item.end());
                if (IsPunct(","))
                    ++mPos;
                else if (!IsPunct("}"))
                    return Fail("'}' expected" + Near());
            }
            ++mPos;
            return true;
        }
        return InitSum(out, depth + 1);
    }
    static bool Combine(std::vector<float>& a, const std::vector<float>& b, char op) {
        if (a.size() != b.size() && a.size() != 1 && b.size() != 1)
            return false;
        const size_t n = std::max(a.size(), b.size());
        std::vector<float> r(n);
        for (size_t i = 0; i < n; ++i) {
            const float x = a[a.size() == 1 ? 0 : i], y = b[b.size() == 1 ? 0 : i];
            r[i] = op == '+' ? x + y : op == '-' ? x - y : op == '*' ? x * y : (y != 0 ? x / y : 0.0f);
        }
        a = std::move(r);
        return true;
    }
    // Sums of products: level 0 takes + and -, level 1 * and /, then the unary operand.
    bool InitSum(std::vector<float>& out, int depth) { return InitBinary(out, depth, 0); }
    bool InitBinary(std::vector<float>& out, int depth, int level) {
        static const char* const Operators[2][2] = {{"+", "-"}, {"*", "/"}};
        auto operand = [&](std::vector<float>& v) {
            return level == 0 ? InitBinary(v, depth, 1) : InitUnary(v, depth);
        };
        if (!operand(out))
            return false;
        while (IsPunct(Operators[level][0]) || IsPunct(Operators[level][1])) {
            const char op = Peek().text[0];
            ++mPos;
            std::vector<float> rhs;
            if (!operand(rhs) || !Combine(out, rhs, op))
                return Fail("unsupported initializer" + Near());
        }
        return true;
    }
    bool InitUnary(std::vector<float>& out, int depth) {
        if (depth > 64)
            return Fail("initializer nests too deeply");
        if (IsPunct("-") || IsPunct("+")) {
            const bool negate = Peek().text == "-";
            ++mPos;
            if (!InitUnary(out, depth + 1))
                return false;
            if (negate)
                for (float& f : out)
                    f = -f;
            return true;
        }
        const Token& t = Peek();
        if (t.kind == Token_Number) {
            double v = 0;
            if (!ParseNumber(t.text, v))
                return Fail("bad number '" + t.text + "'");
            out.assign(1, (float)v);
            ++mPos;
            return true;
        }
        if (IsPunct("(")) {
            ++mPos;
            if (!InitSum(out, depth + 1))
                return false;
            return Expect(")");
        }
        if (IsPunct("{"))
            return InitValue(out, depth + 1);
        if (t.kind == Token_Ident) {
            if (t.text == "true" || t.text == "TRUE" || t.text == "false" || t.text == "FALSE") {
                out.assign(1, (t.text == "true" || t.text == "TRUE") ? 1.0f : 0.0f);
                ++mPos;
                return true;
            }
            TypeInfo info;
            if (ParseTypeName(t.text, info) && IsPunct("(", 1)) {
                // A constructor: its arguments' values in order.
                mPos += 2;
                out.clear();
                while (!IsPunct(")")) {
                    std::vector<float> item;
                    if (!InitSum(item, depth + 1))
                        return false;
                    out.insert(out.end(), item.begin(), item.end());
                    if (IsPunct(","))
                        ++mPos;
                    else if (!IsPunct(")"))
                        return Fail("')' expected" + Near());
                }
                ++mPos;
                return true;
            }
        }
        return Fail("unsupported initializer" + Near());
    }

    // < type name = value; ... >
    bool Annotations(std::vector<Annotation>& out) {
        if (!Expect("<"))
            return false;
        while (!IsPunct(">")) {
            if (AtEnd())
                return Fail("'>' expected at the end of the effect");
            Annotation a;
            std::string typeName;
            if (!ExpectIdent(typeName))
                return false;
            TypeInfo info;
            if (!ParseTypeName(typeName, info))
                return Fail("unknown annotation type '" + typeName + "'");
            a.type = info.type;
            a.rows = info.rows;
            a.columns = info.columns;
            if (!ExpectIdent(a.name) || !Expect("="))
                return false;
            if (a.type == BaseType_String) {
                if (Peek().kind != Token_String)
                    return Fail("string expected" + Near());
                while (Peek().kind == Token_String) {
                    a.stringValue += Unquote(Peek().text);
                    ++mPos;
                }
            } else {
                if (!Initializer(a.values))
                    return false;
            }
            if (!Expect(";"))
                return false;
            out.push_back(std::move(a));
        }
        ++mPos;
        return true;
    }

    // sampler_state { Texture = <T>; MinFilter = Linear; ... }, or a bare { } block.
    bool SamplerState(ParameterDecl& decl) {
        if (IsIdent("sampler_state"))
            ++mPos;
        if (!Expect("{"))
            return false;
        for (bool closed = false;;) {
            if (!BlockEnd(closed))
                return false;
            if (closed)
                return true;
            StateAssignment a;
            if (!Assignment(a, true))
                return false;
            decl.samplerStates.push_back(std::move(a));
        }
    }

    // Name[index] = value;
    bool Assignment(StateAssignment& a, bool sampler) {
        a.pos = PosOf(Peek());
        std::string name;
        if (!ExpectIdent(name))
            return false;
        a.state = FindState(name.c_str(), sampler);
        if (!a.state)
            return Fail((sampler ? "unknown sampler state '" : "unknown state '") + name + "'");
        if (IsPunct("[")) {
            ++mPos;
            double v = -1;
            if (Peek().kind != Token_Number || !ParseNumber(Peek().text, v) || v < 0 || v >= MaxStateIndex)
                return Fail("bad index of state '" + name + "'" + Near());
            a.index = (unsigned)v;
            ++mPos;
            if (!Expect("]"))
                return false;
            if (!a.state->indexed)
                return Fail("state '" + name + "' takes no index");
        }
        if (!Expect("="))
            return false;
        switch (a.state->format) {
        case ValueFormat_Object:
            if (!ObjectValue(a.reference))
                return false;
            break;
        case ValueFormat_Shader:
            if (!ShaderValue(a))
                return false;
            break;
        case ValueFormat_Dword:
        case ValueFormat_Float:
            if (!StateValue(a, name))
                return false;
            break;
        case ValueFormat_Vector:
            if ((IsPunct("(") || IsPunct("<")) && Peek(1).kind == Token_Ident && IsPunct(IsPunct("(") ? ")" : ">", 2) &&
                !IsIdentNoCase("float4", 1) && !IsIdentNoCase("float3", 1)) {
                a.reference = Peek(1).text;
                mPos += 3;
            } else if (!InitValue(a.vector, 0)) {
                return false;
            }
            break;
        }
        return Expect(";");
    }

    // (name), <name>, name or NULL: a parameter reference (empty for NULL).
    bool ObjectValue(std::string& reference) {
        reference.clear();
        if (IsIdentNoCase("NULL")) {
            ++mPos;
            return true;
        }
        const char* close = nullptr;
        if (IsPunct("("))
            close = ")";
        else if (IsPunct("<"))
            close = ">";
        if (close)
            ++mPos;
        if (IsIdentNoCase("NULL")) {
            ++mPos;
        } else if (!ExpectIdent(reference)) {
            return false;
        }
        if (close && !Expect(close))
            return false;
        return true;
    }

    // compile <profile> <entry>(args), NULL, or a shader parameter.
    bool ShaderValue(StateAssignment& a) {
        a.shader = CompileSpec{};
        if (IsIdent("asm"))
            return Fail("assembly shaders are not supported");
        if (!IsIdent("compile"))
            return ObjectValue(a.reference);
        ++mPos;
        if (!ExpectIdent(a.shader.profile) || !ExpectIdent(a.shader.entry))
            return false;
        if (!IsPunct("("))
            return Fail("'(' expected" + Near());
        ++mPos;
        int depth = 0;
        std::string arg;
        while (!AtEnd()) {
            const Token& t = Peek();
            if (t.kind == Token_Punct && (t.text == "(" || t.text == "{"))
                ++depth;
            if (t.kind == Token_Punct && (t.text == ")" || t.text == "}")) {
                if (depth == 0)
                    break;
                --depth;
            }
            if (depth == 0 && t.kind == Token_Punct && t.text == ",") {
                a.shader.args.push_back(arg);
                arg.clear();
            } else {
                if (!arg.empty())
                    arg += ' ';
                arg += t.text;
            }
            ++mPos;
        }
        if (!arg.empty())
            a.shader.args.push_back(arg);
        if (!Expect(")"))
            return false;
        a.shader.null = false;
        return true;
    }

    // A render, stage or sampler state value: numbers and value names, combined with '|';
    // or a parameter in (name) / <name>, read when the pass begins.
    bool StateValue(StateAssignment& a, const std::string& stateName) {
        const bool isFloat = a.state->format == ValueFormat_Float;
        if ((IsPunct("<") && Peek(1).kind == Token_Ident && IsPunct(">", 2)) ||
            (IsPunct("(") && Peek(1).kind == Token_Ident && IsPunct(")", 2) &&
             !IsKnownValue(*a.state, Peek(1).text))) {
            a.reference = Peek(1).text;
            mPos += 3;
            return true;
        }
        uint32_t bits = 0;
        float fvalue = 0;
        bool any = false;
        for (;;) {
            bool paren = false;
            if (IsPunct("(")) {
                paren = true;
                ++mPos;
            }
            bool negate = false;
            if (IsPunct("-")) {
                negate = true;
                ++mPos;
            }
            const Token& t = Peek();
            uint32_t v = 0;
            if (t.kind == Token_Number) {
                double d = 0;
                if (!ParseNumber(t.text, d))
                    return Fail("bad number '" + t.text + "'");
                if (negate)
                    d = -d;
                if (isFloat) {
                    fvalue = (float)d;
                    memcpy(&v, &fvalue, 4);
                } else {
                    v = (uint32_t)(int64_t)d;
                }
            } else if (t.kind == Token_Ident) {
                if (!FindStateValue(*a.state, t.text.c_str(), v)) {
                    if (strcasecmp(t.text.c_str(), "TRUE") == 0)
                        v = 1;
                    else if (strcasecmp(t.text.c_str(), "FALSE") == 0)
                        v = 0;
                    else
                        return Fail("unknown value '" + t.text + "' of state '" + stateName + "'");
                }
            } else {
                return Fail("value of state '" + stateName + "' expected" + Near());
            }
            ++mPos;
            if (paren && !Expect(")"))
                return false;
            bits |= v;
            any = true;
            if (!IsPunct("|") || isFloat)
                break;
            ++mPos;
        }
        a.value = bits;
        return any;
    }

    static bool IsKnownValue(const StateInfo& state, const std::string& name) {
        uint32_t v = 0;
        return FindStateValue(state, name.c_str(), v) || strcasecmp(name.c_str(), "TRUE") == 0 ||
               strcasecmp(name.c_str(), "FALSE") == 0;
    }

    // keyword [name] [<annotations>] {  — the head of a technique or a pass.
    bool BlockHead(std::string& name, std::vector<Annotation>& annotations, SourcePos& pos) {
        pos = PosOf(Peek());
        ++mPos;
        if (Peek().kind == Token_Ident) {
            name = Peek().text;
            ++mPos;
        }
        if (IsPunct("<") && !Annotations(annotations))
            return false;
        return Expect("{");
    }
    // True at the '}' that closes a block (consumed); false with an error at the end of the text.
    bool BlockEnd(bool& closed) {
        closed = IsPunct("}");
        if (closed)
            ++mPos;
        else if (AtEnd())
            return Fail("'}' expected at the end of the effect");
        return true;
    }

    bool Technique() {
        const size_t first = mPos;
        TechniqueDecl tech;
        if (!BlockHead(tech.name, tech.annotations, tech.pos))
            return false;
        for (bool closed = false;;) {
            if (!BlockEnd(closed))
                return false;
            if (closed)
                break;
            if (!IsIdent("pass") && !IsIdent("Pass"))
                return Fail("'pass' expected" + Near());
            PassDecl pass;
            if (!BlockHead(pass.name, pass.annotations, pass.pos))
                return false;
            for (bool passClosed = false;;) {
                if (!BlockEnd(passClosed))
                    return false;
                if (passClosed)
                    break;
                StateAssignment a;
                if (!Assignment(a, false))
                    return false;
                pass.states.push_back(std::move(a));
            }
            tech.passes.push_back(std::move(pass));
        }
        Blank(first, mPos);
        mOut.techniques.push_back(std::move(tech));
        return true;
    }

    std::vector<SourceFile>& mFiles;
    std::vector<Token>& mTokens;
    std::string& mError;
    EffectSource& mOut;
    size_t mPos = 0;
    std::set<size_t> mReplacedType;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Assembly of the HLSL text
// ---------------------------------------------------------------------------------------------

std::string LineName(const std::string& name) {
    std::string out;
    for (char c : name)
        out += (c == '\\') ? '/' : (c == '"' || c == '\n' || c == '\r') ? '_' : c;
    return out;
}

void Assemble(const std::vector<SourceFile>& files, int f, std::string& out, int depth) {
    const SourceFile& file = files[f];
    // Edits and include sites in text order; edits never overlap (each token is edited once).
    std::vector<Edit> edits = file.edits;
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.offset < b.offset; });
    size_t e = 0, inc = 0, pos = 0;
    const std::string& s = file.text;
    while (pos < s.size()) {
        size_t nextEdit = e < edits.size() ? edits[e].offset : s.size();
        size_t nextInc = inc < file.includes.size() ? file.includes[inc].start : s.size();
        size_t next = std::min(nextEdit, nextInc);
        if (next > pos) {
            out.append(s, pos, next - pos);
            pos = next;
            continue;
        }
        if (nextInc <= nextEdit && inc < file.includes.size()) {
            const IncludeSite& site = file.includes[inc++];
            if (depth < MaxIncludeDepth && site.child > 0) {
                out += "#line 1 \"" + LineName(files[site.child].name) + "\"\n";
                Assemble(files, site.child, out, depth + 1);
                out += "\n#line " + std::to_string(site.line + 1) + " \"" + LineName(file.name) + "\"";
            }
            pos = std::max(pos, site.end);
            while (e < edits.size() && edits[e].offset < pos)
                ++e;
            continue;
        }
        const Edit& edit = edits[e++];
        if (edit.offset < pos)
            continue;
        const size_t end = std::min(s.size(), edit.offset + edit.length);
        if (edit.text.empty()) {
            for (size_t k = edit.offset; k < end; ++k)
                out += (s[k] == '\n' || s[k] == '\r') ? s[k] : ' ';
        } else {
            out += edit.text;
        }
        pos = end;
    }
}

} // namespace

bool ParseEffect(const char* text, size_t length, const std::string& fileName,
                 const std::vector<MacroDefine>& defines, const IncludeReader& includes,
                 EffectSource& out, std::string& error) {
    out = EffectSource{};
    error.clear();
    if (!text) {
        error = "effect(0): error: no effect text";
        return false;
    }
    // The text ends at its first NUL, as a C string handed in with a larger length would.
    size_t n = 0;
    while (n < length && text[n] != 0)
        ++n;
    std::vector<SourceFile> files(1);
    files[0].name = fileName.empty() ? "effect" : fileName;
    files[0].text.assign(text, n);

    Preprocessor pre(files, includes, error);
    for (const MacroDefine& d : defines)
        if (!d.name.empty())
            pre.Define(d.name, d.value);
    if (!pre.Run(0, 0))
        return false;
    Parser parser(files, pre.mTokens, error, out);
    if (!parser.Run())
        return false;
    out.hlsl = "#line 1 \"" + LineName(files[0].name) + "\"\n";
    Assemble(files, 0, out.hlsl, 0);
    return true;
}

} // namespace Kestrivane::Platform::Effect
