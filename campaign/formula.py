"""Arithmetic of derived parameters ("lload = vdc * 10e-6 / iload").

hostsim's waveforms and .param lines take numbers only, so a value that
follows from the point's others is computed here and written as a number.
Only arithmetic is allowed: numbers, names, + - * / ** %, unary signs and a
few functions; anything else (attributes, calls of other names, comparisons)
is refused when the plan is read, not when a point runs.

Numbers are computed as doubles, never as Python's unbounded integers, so
that "9**9**9" overflows at once instead of computing for ever.
"""

import ast
import math
import operator

FUNCTIONS = {
    "sqrt": math.sqrt, "exp": math.exp, "log": math.log, "log10": math.log10,
    "abs": abs, "min": min, "max": max, "pow": math.pow,
    "sin": math.sin, "cos": math.cos, "tan": math.tan, "atan": math.atan,
}
CONSTANTS = {"pi": math.pi}
_BINARY = {
    ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul,
    ast.Div: operator.truediv, ast.Pow: operator.pow, ast.Mod: operator.mod,
}
_UNARY = {ast.UAdd: operator.pos, ast.USub: operator.neg}


# Longer texts are refused: no derived value needs them, and the parser's
# recursion grows with them.
MAX_TEXT = 2000


class FormulaError(ValueError):
    pass


class Formula:
    def __init__(self, text):
        self.text = text
        if len(text) > MAX_TEXT:
            raise FormulaError(f"a formula of {len(text)} characters; at most {MAX_TEXT} are allowed")
        try:
            self._tree = ast.parse(text.strip(), mode="eval").body
        except SyntaxError as error:
            raise FormulaError(f"'{text}' is not an arithmetic expression ({error.msg})") from None
        except (RecursionError, MemoryError):
            raise FormulaError(f"'{text}' is nested too deeply") from None
        self.names = []
        try:
            self._check(self._tree)
        except RecursionError:
            raise FormulaError(f"'{text}' is nested too deeply") from None

    def _check(self, node):
        if isinstance(node, ast.Constant):
            if isinstance(node.value, bool) or not isinstance(node.value, (int, float)):
                raise FormulaError(f"'{self.text}': only numbers may appear, not {node.value!r}")
            try:
                float(node.value)
            except OverflowError:
                raise FormulaError(f"'{self.text}': a number beyond the range of doubles") from None
        elif isinstance(node, ast.Name):
            if node.id not in CONSTANTS and node.id not in self.names:
                self.names.append(node.id)
        elif isinstance(node, ast.BinOp) and type(node.op) in _BINARY:
            self._check(node.left)
            self._check(node.right)
        elif isinstance(node, ast.UnaryOp) and type(node.op) in _UNARY:
            self._check(node.operand)
        elif (isinstance(node, ast.Call) and isinstance(node.func, ast.Name)
              and node.func.id in FUNCTIONS and not node.keywords):
            for arg in node.args:
                self._check(arg)
        else:
            known = ", ".join(sorted(FUNCTIONS))
            raise FormulaError(f"'{self.text}': only numbers, names, + - * / ** % and "
                               f"the functions {known} are allowed")

    def evaluate(self, values):
        """The value with names looked up case-insensitively in values."""
        lower = {name.lower(): value for name, value in values.items()}
        try:
            result = self._eval(self._tree, lower)
        except (ArithmeticError, ValueError, TypeError) as error:
            raise FormulaError(f"'{self.text}': {error}") from None
        except RecursionError:
            raise FormulaError(f"'{self.text}' is nested too deeply") from None
        if not isinstance(result, (int, float)) or not math.isfinite(result):
            raise FormulaError(f"'{self.text}' gives {result}, not a finite number")
        return float(result)

    def _eval(self, node, values):
        if isinstance(node, ast.Constant):
            return float(node.value)
        if isinstance(node, ast.Name):
            if node.id in CONSTANTS:
                return CONSTANTS[node.id]
            key = node.id.lower()
            if key not in values:
                raise FormulaError(f"'{self.text}': '{node.id}' has no value at this point")
            return values[key]
        if isinstance(node, ast.BinOp):
            return _BINARY[type(node.op)](self._eval(node.left, values), self._eval(node.right, values))
        if isinstance(node, ast.UnaryOp):
            return _UNARY[type(node.op)](self._eval(node.operand, values))
        return FUNCTIONS[node.func.id](*(self._eval(arg, values) for arg in node.args))


_COMPARE = {ast.Gt: operator.gt, ast.GtE: operator.ge, ast.Lt: operator.lt, ast.LtE: operator.le}


class Condition:
    """A condition on a run's measures and parameters ("fault_ic > 0.5",
    "tjmax >= 150 or fault_temp > 0.5"): comparisons of arithmetic
    expressions, joined by and / or."""

    def __init__(self, text):
        self.text = text
        if len(text) > MAX_TEXT:
            raise FormulaError(f"a condition of {len(text)} characters; at most {MAX_TEXT} are allowed")
        try:
            tree = ast.parse(text.strip(), mode="eval").body
        except SyntaxError as error:
            raise FormulaError(f"'{text}' is not a condition ({error.msg})") from None
        except (RecursionError, MemoryError):
            raise FormulaError(f"'{text}' is nested too deeply") from None
        self.names = []
        self._tree = self._build(tree)

    def _build(self, node):
        if isinstance(node, ast.BoolOp) and isinstance(node.op, (ast.And, ast.Or)):
            return (type(node.op), [self._build(value) for value in node.values])
        if isinstance(node, ast.Compare) and all(type(op) in _COMPARE for op in node.ops):
            sides = [self._side(side) for side in [node.left] + node.comparators]
            return (ast.Compare, [_COMPARE[type(op)] for op in node.ops], sides)
        raise FormulaError(f"'{self.text}': expected comparisons (> >= < <=) of arithmetic, "
                           f"joined by and / or")

    def _side(self, node):
        formula = Formula(ast.unparse(node))
        for name in formula.names:
            if name not in self.names:
                self.names.append(name)
        return formula

    def holds(self, values):
        """True or False at values (name -> number; names ignore case)."""
        return self._holds(self._tree, values)

    def _holds(self, node, values):
        kind = node[0]
        if kind is ast.And:
            return all(self._holds(part, values) for part in node[1])
        if kind is ast.Or:
            return any(self._holds(part, values) for part in node[1])
        _, operations, sides = node
        numbers = [side.evaluate(values) for side in sides]
        return all(op(a, b) for op, a, b in zip(operations, numbers, numbers[1:]))
