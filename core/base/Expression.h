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
    // A variable or host function token: kind TokenKind_Variable or TokenKind_Function.
    static Token Indexed(TokenKind kind, int32_t index);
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
    // names: a syntax error (an unknown name, a misplaced operand or operator, a ')' without its
    // '('; a '(' left open closes at the end of the text), more than MaxVariables variables or
    // MaxFunctions functions, or a program that would need more than StackSize pending values
    // gives false and no program.
    // A later call replaces the text and the program.
    bool Initialize(const char* text, const char* const* variableNames, int variableCount,
                    const ExpressionFunction* functions, const char* const* functionNames,
                    int functionCount);

    // Runs the program with variables[i] as the value of variable i; 0 without a program.
    // Intermediate values are doubles; division by zero and square roots of negative numbers give
    // the IEEE results. Allocates nothing.
    float Eval(const float* variables) const
    {
        // Formulas such as TIME*2+1 fold into one step; they need no stack, no loop and no call.
        if (mSingleIndex >= 0 && variables != nullptr)
            return static_cast<float>(variables[mSingleIndex] * mSingleScale + mSingleOffset);
        return Run(variables);
    }

    bool IsValid() const { return !mProgram.empty(); }

    // Asks the processor for the steps Eval will run, ahead of the call: a frame evaluates the
    // formulas of thousands of channels, whose programs are spread over the heap.
    void Prefetch() const
    {
        __builtin_prefetch(mCode.data());
        __builtin_prefetch(mFunctions.data());
    }
    const String& GetText() const { return mText; }
    const std::vector<Token>& GetProgram() const { return mProgram; }

private:
    // The form Eval runs: the postfix program with the top of the stack held in a register,
    // constants folded, and binary operators whose right operand is a number or a variable fused
    // with it, so that a formula such as TIME*2+1 takes three steps.
    enum Step : uint8_t {
        Step_Number,   // push constant
        Step_Variable, // push variables[index]
        Step_ScaledVariable, // push variables[index] * constant + offset (a variable times and plus numbers)
        Step_Add, Step_Subtract, Step_Multiply, Step_Divide,                         // second op top
        Step_AddNumber, Step_SubtractNumber, Step_MultiplyNumber, Step_DivideNumber, // top op constant
        Step_AddVariable, Step_SubtractVariable, Step_MultiplyVariable, Step_DivideVariable,
        Step_Negate, Step_Abs, Step_Sin, Step_Cos, Step_Sqrt,
        Step_Function, // top = function index (top)
    };
    struct Instruction {
        Step step;
        int32_t index;
        double constant;
        double offset;
    };
    void Emit(const Token& token);
    // The loop over the steps, kept out of Eval so that one-step formulas skip its set-up.
    __attribute__((noinline)) float Run(const float* variables) const;

    bool Parse(const char* text, std::vector<Token>& out, const char* const* variableNames,
               int variableCount, const char* const* functionNames, int functionCount) const;
    bool Compile(const std::vector<Token>& program);

    // What Eval reads comes first, so that it shares the cache lines of the object's start.
    // A program of the single step variable * scale + offset, run without the loop: its variable
    // index, or -1.
    int32_t mSingleIndex = -1;
    double mSingleScale = 0;
    double mSingleOffset = 0;
    std::vector<Instruction> mCode;             // what Eval runs; empty without a program
    std::vector<Token> mProgram;                // empty: no program
    std::vector<ExpressionFunction> mFunctions; // the host functions the program calls by index
    String mText;
};

} // namespace Kestrivane::Core
