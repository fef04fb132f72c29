// One element line while it is read: its tokens, where it is written, and
// the checks that every element kind's reader shares (the netlist reader
// implements them). The readers themselves belong to the element kinds
// (elements/registry.cpp), which hand them to the netlist reader as a table
// of ElementReaders.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/sim/input/netlist.h"
#include "host/sim/input/subcircuits.h"

namespace sim {

class ElementLine {
  public:
    ElementLine(const std::vector<std::string> &tokens, std::string file, int line)
        : tokens_(tokens), file_(std::move(file)), line_(line) {}
    virtual ~ElementLine() = default;

    const std::vector<std::string> &tokens() const { return tokens_; }
    std::size_t size() const { return tokens_.size(); }
    const std::string &operator[](std::size_t i) const { return tokens_[i]; }
    const std::string &file() const { return file_; }
    int line() const { return line_; }

    // Throws InputError at this line (through Throw).
    [[noreturn]] void Fail(const std::string &message) const {
        Throw(message);
        throw std::logic_error("ElementLine::Throw returned");
    }
    // A SPICE number; what names it in the message ("C1 IC").
    double Number(const std::string &token, const std::string &what) const;
    // A number, "{expression}" or a bare parameter name; the netlist reader
    // checks expressions against the .params.
    virtual Value ParseValue(const std::string &token, const std::string &what) const = 0;
    // NAME = value pairs from token `from` on; "(" and ")" around them are
    // allowed. Names upper case; a name given twice is an error.
    virtual std::vector<std::pair<std::string, std::string>> Assignments(std::size_t from,
                                                                         const std::string &what) const = 0;
    // Whether the token names a .model of the netlist (any case): where a
    // line with optional nodes has its model.
    virtual bool NamesModel(const std::string &token) const = 0;
    // A token that reads as a value: a number, "{expression}" or the name
    // of a .param.
    virtual bool IsValue(const std::string &token) const = 0;
    // A warning at this line (each text once).
    virtual void Warn(const std::string &message) const = 0;

  protected:
    // Throws the InputError of a message at this line.
    virtual void Throw(const std::string &message) const = 0;

  private:
    const std::vector<std::string> &tokens_;
    std::string file_;
    int line_;
};

// How the netlist reader reads the lines of one element letter.
struct ElementReader {
    char letter;       // upper case
    const char *usage; // "R<name> node node value [m=count]"
    ElementSyntax syntax;
    // Fills e from the line (e.type, e.name, e.line and e.file are set);
    // throws InputError through line.Fail.
    void (*read)(const ElementLine &line, Element &e);
};

// The element kinds a netlist may hold, by their letters.
class ElementReaders {
  public:
    explicit ElementReaders(std::vector<const ElementReader *> readers) : readers_(std::move(readers)) {}
    // The reader of an element letter (either case), or null.
    const ElementReader *Find(char letter) const;
    // "R, C, L, V, I and N": the letters there are, for messages.
    std::string Letters() const;
    // What the subcircuit expander renames in each kind's lines.
    SyntaxLookup Syntax() const;

  private:
    std::vector<const ElementReader *> readers_;
};

} // namespace sim
