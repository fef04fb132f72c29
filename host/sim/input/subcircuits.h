// Subcircuits expanded in place, as ngspice expands them, on the tokenized
// lines and before any element line is parsed:
//
//   .subckt NAME port ... [params:] [p=default ...]   a definition, up to
//   .ends [NAME]                                       (nested ones are local)
//   Xname node ... NAME [params:] [p=value ...]       an instance
//   .global node ...                                   nodes no instance scopes
//
// Inside instance x1 an element Vs becomes V.x1.Vs (first letter, '.', the
// instance, '.', the name; repeated per level, so Vs of x2 inside x1 is
// V.x1.V.x2.Vs), a node mid becomes x1.mid (x1.x2.mid one level down) but
// ground (0, gnd) and .global nodes stay, and a port becomes the instance's
// node. A controlling source's name (F, H, W) changes as an element name
// does; a model defined by a .model in the body becomes x1:name, any other
// model keeps its name. Every expression in the body has the subcircuit's
// parameters replaced by "(" + the instance's value + ")", the value written
// in the caller's terms, so that after expansion expressions name global
// .params only; in a behavioural expression (B, E VALUE, ...) the nodes and
// sources of v() and i() change as the element's own nodes and controlling
// sources do. A .param in a body is local to each instance.
//
//   .func NAME(arg, ...) {expression}                  a function of the
//                                                      netlist's own
//
// A .func is visible in the body it is written in (at the top: everywhere)
// and in the definitions nested in it; every call of it in an expression is
// replaced by its expression, each argument in parentheses, before the
// parameters are (expression_text.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/sim/input/deck.h"

namespace sim {

// What a token of an element line is, for the expander.
enum class TokenRole : unsigned char {
    Value,      // "{expression}" or a bare .param name: takes the instance's parameters
    Node,       // renamed as a node
    Source,     // renamed as an element (a controlling source)
    Model,      // renamed as a model
    Keyword,    // kept as written: POLY, VALUE, "(", "=" ...
    Expression, // a behavioural "{expression}": its parameters, and what its v() and i() name
};

// Which tokens of an element line are nodes, names of controlling sources
// and a model name: what the expander renames.
struct ElementSyntax {
    int nodes = 0;      // -1: every token before the model name (the last one before the first NAME=value)
    int sources = 0;    // names of controlling V sources after the nodes
    bool model = false; // a model name follows
    // Up to this many more nodes may come before the model (a bipolar
    // transistor's substrate): a token that names a .model of the netlist
    // ends them, as SPICE reads such lines.
    int optional_nodes = 0;
    // A behavioural source: what follows the first '=' is one expression
    // (Tokenize's expression_tail).
    bool expression_tail = false;
    // For kinds whose lines differ in form (E ... POLY(2) ..., B ... V=...):
    // sets the role of every token after the name (roles holds one per
    // token, all Value); null: the counts above say.
    void (*roles)(const std::vector<std::string> &tokens, std::vector<TokenRole> *roles) = nullptr;
};
// False for a letter that names no element type. The letter is upper case.
using SyntaxLookup = std::function<bool(char letter, ElementSyntax *syntax)>;

// The lines with every X line replaced by its subcircuit's expanded body and
// the definitions and .global lines removed. Throws InputError naming the
// file and line of the cause: an unknown subcircuit, a wrong node count (with
// the definition's file:line), an unknown parameter, a subcircuit that calls
// itself, an unclosed .subckt, a body line that cannot be expanded.
std::vector<TokenLine> ExpandSubcircuits(const std::vector<TokenLine> &lines, const SyntaxLookup &syntax);

constexpr int kMaxSubcircuitDepth = 64;             // instances within instances; definitions within definitions
constexpr std::size_t kMaxExpandedLines = 1000000;  // lines after expansion
constexpr std::size_t kMaxExpressionLength = 65536; // characters of an expression after substitution

} // namespace sim
