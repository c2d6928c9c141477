// Arithmetic expressions over named float variables and host functions, translated once into a
// postfix program and evaluated once per frame.
#pragma once

#include "core/base/String.h"

#include <cstdint>
#include <vector>

namespace Kestrivane::Core {

// A host function: one float in, one float out.
using ExpressionFunction = float (*)(float);

enum TokenKind : int32_t {
    TokenKind_Operator = 0, // value.op is an ExpressionOp
    TokenKind_Number = 1,   // value.number
    TokenKind_Variable = 2, // value.index into the variable table of Initialize
    TokenKind_Function = 3, // value.index into the function table of Initialize
};

enum ExpressionOp : int32_t {
    ExpressionOp_Add = 0,
    ExpressionOp_Subtract = 1,
    ExpressionOp_Multiply = 2,
    ExpressionOp_Divide = 3,
    ExpressionOp_Negate = 4,
    ExpressionOp_Abs = 5,
    ExpressionOp_Sin = 6,
    ExpressionOp_Cos = 7,
    ExpressionOp_Sqrt = 8,
    ExpressionOp_Pi = 9,        // pushes pi
    ExpressionOp_OpenParen = 10, // a '(' mark of the translator; never in a program
};

// One element of a postfix program. Host functions are held as an index into the expression's
// own copy of the function table, never as a truncated pointer.
struct Token {
    TokenKind kind = TokenKind_Number;
    union {
        ExpressionOp op;
        float number;
        int32_t index;
    } value = {};

    static Token Operator(ExpressionOp op);
    static Token Number(float number);
    static Token Variable(int32_t index);
    static Token Function(int32_t index);
};

class Expression {
public:
    // At most this many variables (indices 0 ... 31); Initialize refuses more.
    static constexpr int MaxVariables = 32;
    // At most this many host functions; Initialize refuses more.
    static constexpr int MaxFunctions = 32;
    // Values pending on the evaluation stack at once; a program that needs more is refused.
    static constexpr int StackSize = 8;

    Expression() = default;
    virtual ~Expression() = default;
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    // Stores text, translates it and checks the program. Entry i of functions is the host function
    // named by entry i of functionNames. True when the text is a well-formed formula over those
    // names: a syntax error (an unknown name, a misplaced operand or operator, an unclosed or
    // unopened parenthesis), more than MaxVariables variables or MaxFunctions functions, or a
    // program that would need more than StackSize pending values gives false and no program.
    // A later call replaces the text and the program.
    bool Initialize(const char* text, const char* const* variableNames, int variableCount,
                    const ExpressionFunction* functions, const char* const* functionNames,
                    int functionCount);

    // Runs the program with variables[i] as the value of variable i; 0 without a program.
    // Intermediate values are doubles; division by zero and square roots of negative numbers give
    // the IEEE results. Allocates nothing.
    float Eval(const float* variables) const;

    bool IsValid() const { return !mProgram.empty(); }
    const String& GetText() const { return mText; }
    const std::vector<Token>& GetProgram() const { return mProgram; }

private:
    bool Parse(const char* text, std::vector<Token>& out, const char* const* variableNames,
               int variableCount, const char* const* functionNames, int functionCount) const;
    bool Compile(const std::vector<Token>& program);

    String mText;
    std::vector<Token> mProgram;            // empty: no program
    std::vector<ExpressionFunction> mFunctions; // the host functions the program calls by index
};

} // namespace Kestrivane::Core
