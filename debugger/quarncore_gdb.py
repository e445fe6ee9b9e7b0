# SPDX-License-Identifier: MIT
"""gdb pretty-printers for QuarnCore: vec3, vec4, mat4, Timer, VarMap (its entries),
QuarnObject (type name and use count) and quarn::Any (std::any) holding what the library
puts into one.

Loaded by gdb's auto-load script of libQuarnCore, or by hand: `source <this file>`.
"""

import contextlib
import os
import sys

import gdb
import gdb.printing

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quarncore_text as text  # noqa: E402  (found beside this file)


class GdbInferior(text.Inferior):
    def evaluate(self, expression, restype):
        try:
            value = gdb.parse_and_eval(expression)
            if restype == "void":
                return None
            if restype in ("float", "double"):
                return float(value)
            return int(value)
        except (gdb.error, gdb.MemoryError, RuntimeError) as error:
            raise text.InferiorError(str(error)) from error

    def read(self, address, size):
        try:
            return bytes(gdb.selected_inferior().read_memory(address, size))
        except (gdb.error, gdb.MemoryError, RuntimeError, ValueError) as error:
            raise text.InferiorError(str(error)) from error


@contextlib.contextmanager
def unwinding_calls():
    """A call that faults in the process is unwound, so that the process stays as it was."""
    previous = gdb.parameter("unwindonsignal")
    gdb.execute("set unwindonsignal on", to_string=True)
    try:
        yield
    finally:
        gdb.execute("set unwindonsignal %s" % ("on" if previous else "off"), to_string=True)


def shown(produce):
    with unwinding_calls():
        try:
            return produce(text.Reader(GdbInferior()))
        except Exception as error:  # a printer must never take the debugger down
            return "<QuarnCore printer failed: %s>" % error


class WrapperPrinter:
    def __init__(self, class_name, value):
        self.class_name = class_name
        self.value = value

    def to_string(self):
        address = self.value.address
        if address is None:
            return "<no address>"
        return shown(lambda reader: reader.wrapper(self.class_name, int(address)))


class AnyPrinter:
    def __init__(self, manager_name, value):
        self.manager_name = manager_name
        self.value = value

    def to_string(self):
        return shown(lambda reader: reader.any(self.manager_name, int(self.value.address)))


def function_name(address):
    """The demangled name of the function at `address`, or "" when gdb has no symbol."""
    try:
        info = gdb.execute("info symbol 0x%x" % address, to_string=True)
    except gdb.error:
        return ""
    return info.split(" in section ")[0] if " in section " in info else ""


class QuarnCorePrinter(gdb.printing.PrettyPrinter):
    def __init__(self):
        super().__init__("QuarnCore")

    def __call__(self, value):
        if not self.enabled:
            return None
        value_type = value.type.strip_typedefs().unqualified()
        name = value_type.tag or value_type.name
        if name in text.WRAPPER_CLASSES:
            return WrapperPrinter(name, value)
        if name == "std::any" and value.address is not None:
            manager = int(value["_M_manager"])
            manager_name = function_name(manager) if manager else None
            # Other contents stay with libstdc++'s printer.
            if manager_name is None or text.is_library_content(manager_name):
                return AnyPrinter(manager_name, value)
        return None


def register(objfile):
    """Registers the printers with `objfile`: libQuarnCore's, when gdb auto-loads them. The
    printers of the first objfile that has some win, and libstdc++'s, which come later, also
    take std::any."""
    gdb.printing.register_pretty_printer(objfile, QuarnCorePrinter(), replace=True)


if __name__ == "__main__":
    # Sourced by hand: with the program's own objfile, which comes before libstdc++'s.
    program = gdb.current_progspace().filename
    register(gdb.lookup_objfile(program) if program else None)
