# SPDX-License-Identifier: MIT
"""What the gdb and lldb printers of QuarnCore show, the same in both debuggers.

The contents of an object come from the core's C functions, called in the stopped process
(the debugger's own expression evaluation), so the printers work with any build of the core.
A debugger supplies an Inferior: a call of a C expression and a memory read. Everything the
printers do goes through it, and any failure of it (no live process, as in a core dump; a call
that faults and is unwound) leaves the handle alone on show.

Before a handle is passed to the core, the wrapper holding it must be alive: a wrapper is
always made with std::allocate_shared (libstdc++), so its shared_ptr control block lies just
before it, and a use count of 0 there means its destructor ran and gave the handle back. No
core function can be asked safely about a released handle, so such a wrapper shows the raw
handle only.
"""

import math
import struct
from decimal import Decimal
from fractions import Fraction

# The layout the printers read without the core: QuarnObject is {vtable pointer, CoreHandle
# handle_, bool ownsHandle_}; libstdc++'s _Sp_counted_ptr_inplace is {vtable pointer, int
# use count, int weak count, the object}; std::any is {manager, 8 bytes of storage}.
POINTER_SIZE = 8
HANDLE_OFFSET = 8
USE_COUNT_OFFSET = -8

# The C signature of every function the printers call; a cast of the function to it makes
# the call independent of the core's debug information.
SIGNATURES = {
    "quarn_handle_type_name": ("char*", "void*"),
    "quarn_handle_use_count": ("int", "void*"),
    "quarn_handle_release": ("void", "void*"),
    "quarn_varmap_size": ("int", "void*"),
    "quarn_varmap_keys": ("char**", "void*", "int*"),
    "quarn_varmap_free_keys": ("void", "char**", "int"),
    "quarn_varmap_get": ("void*", "void*", "char*"),
    "quarn_try_decode_int": ("unsigned char", "void*", "int*"),
    "quarn_try_decode_float": ("unsigned char", "void*", "float*"),
    "quarn_try_decode_double": ("unsigned char", "void*", "double*"),
    "quarn_try_decode_string": ("char*", "void*"),
    "quarn_fvec3_get_x": ("float", "void*"),
    "quarn_fvec3_get_y": ("float", "void*"),
    "quarn_fvec3_get_z": ("float", "void*"),
    "quarn_fvec4_get_x": ("float", "void*"),
    "quarn_fvec4_get_y": ("float", "void*"),
    "quarn_fvec4_get_z": ("float", "void*"),
    "quarn_fvec4_get_w": ("float", "void*"),
    "quarn_fmtx4_get_translation": ("void", "void*", "float*", "float*", "float*"),
    "quarn_timer_secs_since_start": ("float", "void*"),
    # The scratch memory of the out parameters.
    "malloc": ("void*", "unsigned long"),
    "free": ("void", "void*"),
}

# Entries of a map shown, and maps shown inside maps (a map may hold itself).
MAX_ENTRIES = 64
MAX_DEPTH = 3
MAX_TEXT = 4096


class InferiorError(Exception):
    """A call or a read in the debugged process failed."""


class Inferior:
    """What a debugger provides: evaluate() a C expression whose result has the C type
    `restype` (a Python int for integers and pointers, a float, or None for void), and read()
    bytes of memory. Both raise InferiorError on any failure."""

    def evaluate(self, expression, restype):
        raise NotImplementedError

    def read(self, address, size):
        raise NotImplementedError


def call_expression(function, *args):
    """The C expression calling `function` through a cast to its signature."""
    restype, *argtypes = SIGNATURES[function]
    pointer_type = "%s (*)(%s)" % (restype, ", ".join(argtypes))
    arguments = ", ".join("(%s)%s" % (t, hex(a) if t.endswith("*") else int(a))
                          for t, a in zip(argtypes, args))
    return "((%s)%s)(%s)" % (pointer_type, function, arguments)


# The text of a float, as the library writes it: the shortest decimal that reads back to the
# same float, plain when its exponent is within [-4, 15], else scientific ("1e-05").

def _float32(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def _bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def _shortest_float_digits(value):
    """The shortest decimal (Decimal) inside the rounding interval of the positive finite
    float `value`, the nearest one where several have that length."""
    bits = _bits(value)
    exact = Fraction(value)
    below = Fraction(_float32(bits - 1)) if bits > 1 else Fraction(0)
    gap_above = exact - below if bits == 0x7F7FFFFF else Fraction(_float32(bits + 1)) - exact
    low = exact - (exact - below) / 2
    high = exact + gap_above / 2
    inclusive = bits % 2 == 0  # a tie rounds to the even mantissa
    exponent = math.floor(math.log10(value))
    # One more than the nine digits a float needs, should log10 have put the exponent one too high.
    for digits in range(1, 11):
        scale = Fraction(10) ** (exponent - digits + 1)
        floor_mantissa = math.floor(exact / scale)
        best = None
        for mantissa in (floor_mantissa, floor_mantissa + 1):
            candidate = mantissa * scale
            inside = low <= candidate <= high if inclusive else low < candidate < high
            # The nearer one; of two as near, the one with the even last digit.
            nearer = best is None or abs(candidate - exact) < abs(best - exact) or (
                abs(candidate - exact) == abs(best - exact) and mantissa % 2 == 0)
            if inside and nearer:
                best = candidate
        if best is not None:
            return Decimal(best.numerator) / Decimal(best.denominator)
    return Decimal(repr(value))


def _decimal_text(negative, digits):
    """`digits` (a positive Decimal) in the library's notation: Python's repr of a float
    makes the same choice of plain and scientific notation and writes both alike."""
    return ("-" if negative else "") + repr(float(digits))


def float_text(value):
    if math.isnan(value):
        return "nan"
    if math.isinf(value):
        return "-inf" if value < 0 else "inf"
    negative = math.copysign(1.0, value) < 0
    if value == 0:
        return "-0.0" if negative else "0.0"
    return _decimal_text(negative, _shortest_float_digits(abs(value)))


def double_text(value):
    """A decoded double: the same notation, with the double's own shortest digits."""
    if math.isnan(value):
        return "nan"
    return repr(value)


def quoted(raw):
    """A text of the core (bytes), quoted as C would."""
    text = raw.decode("utf-8", errors="surrogateescape")  # a byte not UTF-8: U+DC80 + byte
    out = []
    for char in text:
        if 0xDC80 <= ord(char) <= 0xDCFF:
            out.append("\\x%02x" % (ord(char) - 0xDC00))
        elif char in '"\\':
            out.append("\\" + char)
        elif char == "\n":
            out.append("\\n")
        elif char == "\t":
            out.append("\\t")
        elif ord(char) < 0x20 or ord(char) == 0x7F:
            out.append("\\x%02x" % ord(char))
        else:
            out.append(char)
    return '"' + "".join(out) + '"'


class Reader:
    """Reads core objects through an Inferior."""

    def __init__(self, inferior):
        self.inferior = inferior

    def call(self, function, *args):
        return self.inferior.evaluate(call_expression(function, *args), SIGNATURES[function][0])

    def pointer(self, address):
        return struct.unpack("<Q", self.inferior.read(address, POINTER_SIZE))[0]

    def text(self, address):
        """The NUL-terminated text at `address`, as bytes (at most MAX_TEXT of them)."""
        data = b""
        while len(data) < MAX_TEXT:
            try:
                chunk = self.inferior.read(address + len(data), 64)
            except InferiorError:
                chunk = self.inferior.read(address + len(data), 1)  # the end of a mapping
            end = chunk.find(b"\0")
            if end >= 0:
                return data + chunk[:end]
            data += chunk
        return data

    def scratch(self):
        """16 bytes of the process's memory for out parameters, freed by release_scratch()."""
        address = self.call("malloc", 16)
        if not address:
            raise InferiorError("no memory for the out parameters")
        return address

    def release_scratch(self, address):
        self.call("free", address)

    # The core's objects, by handle, as the library describes them.

    def vec3(self, handle):
        x, y, z = (self.call("quarn_fvec3_get_" + c, handle) for c in "xyz")
        return "vec3(x: %s, y: %s, z: %s)" % (float_text(x), float_text(y), float_text(z))

    def vec4(self, handle):
        x, y, z, w = (self.call("quarn_fvec4_get_" + c, handle) for c in "xyzw")
        return "vec4(x: %s, y: %s, z: %s, w: %s)" % tuple(map(float_text, (x, y, z, w)))

    def mat4(self, handle):
        out = self.scratch()
        try:
            self.call("quarn_fmtx4_get_translation", handle, out, out + 4, out + 8)
            x, y, z = struct.unpack("<fff", self.inferior.read(out, 12))
        finally:
            self.release_scratch(out)
        return "mat4(translation: (%s, %s, %s))" % (float_text(x), float_text(y), float_text(z))

    def timer(self, handle):
        return "Timer(elapsed: %ss)" % float_text(self.call("quarn_timer_secs_since_start", handle))

    def type_name(self, handle):
        name = self.call("quarn_handle_type_name", handle)
        return self.text(name).decode("utf-8", errors="backslashreplace") if name else ""

    def quarn_object(self, handle, own_references=0):
        """Type name and use count; `own_references` are the printer's own, not counted."""
        count = self.call("quarn_handle_use_count", handle) - own_references
        return "QuarnObject(type: %s, use count: %d)" % (self.type_name(handle), count)

    def varmap(self, handle, depth=0):
        count = self.call("quarn_varmap_size", handle)
        summary = "VarMap(count: %d)" % count
        if depth >= MAX_DEPTH:
            return summary + " {...}"
        return summary + " {" + ", ".join(self.entries(handle, depth)) + "}"

    def entries(self, handle, depth):
        out = self.scratch()
        try:
            keys = self.call("quarn_varmap_keys", handle, out)
            count = struct.unpack("<i", self.inferior.read(out, 4))[0]
        finally:
            self.release_scratch(out)
        if not keys:
            return []
        shown = []
        try:
            for index in range(min(count, MAX_ENTRIES)):
                key = self.pointer(keys + index * POINTER_SIZE)
                if not key:
                    continue
                shown.append("%s: %s" % (quoted(self.text(key)), self.entry(handle, key, depth)))
            if count > MAX_ENTRIES:
                shown.append("...")
        finally:
            self.call("quarn_varmap_free_keys", keys, count)
        return shown

    def entry(self, handle, key, depth):
        value = self.call("quarn_varmap_get", handle, key)
        if not value:
            return "<gone>"  # removed since the keys were taken
        try:
            return self.value(value, depth)
        finally:
            self.call("quarn_handle_release", value)

    def value(self, handle, depth):
        """A map's value (with the printer's one reference) decoded in the library's order:
        <!-- kinds: all -->integer, float, double, string, then an object<!-- /kinds --> of the
        class its type name gives."""
        out = self.scratch()
        try:
            if self.call("quarn_try_decode_int", handle, out) & 1:
                return str(struct.unpack("<i", self.inferior.read(out, 4))[0])
            if self.call("quarn_try_decode_float", handle, out) & 1:
                return float_text(struct.unpack("<f", self.inferior.read(out, 4))[0])
            if self.call("quarn_try_decode_double", handle, out) & 1:
                return double_text(struct.unpack("<d", self.inferior.read(out, 8))[0])
        finally:
            self.release_scratch(out)
        text = self.call("quarn_try_decode_string", handle)
        if text:
            return quoted(self.text(text))
        describe = {
            "quarn::fvec3": self.vec3,
            "quarn::fvec4": self.vec4,
            "quarn::fmtx4": self.mat4,
            "quarn::Timer": self.timer,
            "quarn::varmap::VarMap": lambda h: self.varmap(h, depth + 1),
        }.get(self.type_name(handle))
        return describe(handle) if describe else self.quarn_object(handle, own_references=1)

    # Wrappers, by the address of the wrapper object.

    def wrapper(self, class_name, address):
        """The text of the wrapper of class `class_name` (quarn::vec3, ...) at `address`."""
        try:
            handle = self.pointer(address + HANDLE_OFFSET)
        except InferiorError:
            return "<unreadable wrapper 0x%x>" % address
        if not handle:
            return "<null>"
        try:
            alive = struct.unpack("<i", self.inferior.read(address + USE_COUNT_OFFSET, 4))[0] > 0
        except InferiorError:
            alive = False
        if not alive:
            return "<released handle 0x%x>" % handle
        describe = {
            "quarn::vec3": self.vec3,
            "quarn::vec4": self.vec4,
            "quarn::mat4": self.mat4,
            "quarn::Timer": self.timer,
            "quarn::VarMap": self.varmap,
            "quarn::QuarnObject": self.quarn_object,
        }[class_name]
        try:
            return describe(handle)
        except InferiorError:
            return "<handle 0x%x>" % handle

    def any(self, manager_name, address):
        """The text of the std::any at `address` whose manager function is named
        `manager_name` (None: empty), for what the library puts into an Any; None for any
        other content, which the debugger's own printers show."""
        if manager_name is None:
            return "Any(empty)"
        contained = contained_type(manager_name)
        storage = address + POINTER_SIZE
        try:
            # The numbers lie in the storage itself.
            number = {"long": ("<q", str), "float": ("<f", float_text),
                      "double": ("<d", double_text)}.get(contained)
            if number:
                layout, written = number
                size = struct.calcsize(layout)
                value = struct.unpack(layout, self.inferior.read(storage, size))[0]
                return "Any(%s)" % written(value)
            if contained in STRING_TYPES:
                string = self.pointer(storage)
                data, length = self.pointer(string), self.pointer(string + POINTER_SIZE)
                return "Any(%s)" % quoted(self.inferior.read(data, min(length, MAX_TEXT)))
            wrapper_class = shared_wrapper_class(contained)
            if wrapper_class:
                element = self.pointer(self.pointer(storage))
                return "Any(%s)" % (self.wrapper(wrapper_class, element) if element else "nullptr")
        except InferiorError:
            return "Any(<unreadable>)"
        return None


STRING_TYPES = ("std::string", "std::__cxx11::basic_string<char, std::char_traits<char>, "
                "std::allocator<char> >")
WRAPPER_CLASSES = ("quarn::vec3", "quarn::vec4", "quarn::mat4", "quarn::Timer", "quarn::VarMap",
                   "quarn::QuarnObject")


def contained_type(manager_name):
    """T of "std::any::_Manager_internal<T>::_S_manage(...)" (or _Manager_external)."""
    start = manager_name.find("<")
    end = manager_name.rfind(">::_S_manage")
    if start < 0 or end < 0:
        return ""
    return manager_name[start + 1:end].strip()


def is_library_content(manager_name):
    """Whether the std::any of that manager holds a kind the library puts into an Any."""
    contained = contained_type(manager_name)
    return (contained in ("long", "float", "double") + STRING_TYPES
            or shared_wrapper_class(contained) is not None)


def shared_wrapper_class(type_name):
    """X of std::shared_ptr<X> (or <const X>) for a wrapper class X, else None."""
    if not type_name.startswith("std::shared_ptr<") or not type_name.endswith(">"):
        return None
    inner = type_name[len("std::shared_ptr<"):-1].strip()
    inner = inner[len("const "):] if inner.startswith("const ") else inner
    inner = inner[:-len(" const")] if inner.endswith(" const") else inner
    return inner if inner in WRAPPER_CLASSES else None
