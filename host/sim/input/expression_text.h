// Expression texts rewritten before they are parsed: subcircuit parameters
// and the nodes and sources of v() and i() replaced by what an instance
// makes of them, and calls of the netlist's own functions (.func) expanded.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// Gives the text that replaces a name (upper case) of an expression; false
// keeps the name as written.
using NameRewriter = std::function<bool(const std::string &name, std::string *replacement)>;
// Gives the name that replaces a node (head 'v') or a source (head 'i')
// inside v(...) or i(...), as written.
using ColumnRewriter = std::function<std::string(char head, const std::string &name)>;

// The text with its parameter names replaced as `rewrite` says, everything
// else kept byte for byte. A name followed by "(" calls a function and is no
// parameter name; what v(...) and i(...) hold is no expression and is kept
// as written, or with `columns` each node or source it names replaced (the
// call then written "v(a,b)"). Throws ExpressionError for text that is no
// sequence of numbers, names and operators; the syntax is not checked
// otherwise.
std::string RewriteNames(const std::string &text, const NameRewriter &rewrite,
                         const ColumnRewriter &columns = nullptr);

// A .func: name(params) = body.
struct UserFunction {
    std::string name;                // as written
    std::vector<std::string> params; // upper case
    std::string body;                // an expression of the params
    std::string where;               // "file:line" of its definition, for messages
};
// The function of an upper-case name, or null.
using FunctionLookup = std::function<const UserFunction *(const std::string &name)>;

// The text with every call of a function that `lookup` knows replaced by
// "(body)", each parameter in it replaced by "(argument)"; calls in the
// arguments and in the body are expanded too. Throws ExpressionError for a
// wrong number of arguments, for calls nested deeper than kMaxFunctionDepth
// (a function that calls itself) and for a result longer than
// kMaxExpandedLength.
std::string ExpandFunctions(const std::string &text, const FunctionLookup &lookup);

constexpr int kMaxFunctionDepth = 64;
constexpr std::size_t kMaxExpandedLength = 65536;

} // namespace sim
