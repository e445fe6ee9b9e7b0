# SPDX-License-Identifier: MIT
"""lldb data formatters for QuarnCore: summaries of vec3, vec4, mat4, Timer, VarMap (its
entries), QuarnObject (type name and use count) and quarn::Any (std::any) holding what the
library puts into one.

Load them with `command script import <this file>` (in ~/.lldbinit for every session).
"""

import os
import sys

import lldb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quarncore_text as text  # noqa: E402  (found beside this file)

CATEGORY = "QuarnCore"
# A call that has not returned by then is abandoned (lldb then runs every thread).
CALL_TIMEOUT_US = 2000000


class LldbInferior(text.Inferior):
    def __init__(self, valobj):
        self.target = valobj.GetTarget()
        self.process = valobj.GetProcess()
        self.options = lldb.SBExpressionOptions()
        self.options.SetUnwindOnError(True)
        self.options.SetIgnoreBreakpoints(True)
        self.options.SetTryAllThreads(True)
        self.options.SetTimeoutInMicroSeconds(CALL_TIMEOUT_US)
        self.options.SetSuppressPersistentResult(True)

    def evaluate(self, expression, restype):
        if not self.process.IsValid() or self.process.GetState() != lldb.eStateStopped:
            raise text.InferiorError("no stopped process")
        frame = self.process.GetSelectedThread().GetSelectedFrame()
        value = frame.EvaluateExpression(expression, self.options)
        error = value.GetError()
        if restype == "void":
            # A call of a void function succeeds with "no result".
            if error.Fail() and error.GetError() != NO_RESULT:
                raise text.InferiorError(error.GetCString() or "call failed")
            return None
        if error.Fail():
            raise text.InferiorError(error.GetCString() or "call failed")
        if restype in ("float", "double"):
            read_error = lldb.SBError()
            data = value.GetData()
            number = data.GetFloat(read_error, 0) if restype == "float" else data.GetDouble(
                read_error, 0)
            if read_error.Fail():
                raise text.InferiorError(read_error.GetCString())
            return number
        if restype == "int":
            return value.GetValueAsSigned()
        return value.GetValueAsUnsigned()

    def read(self, address, size):
        error = lldb.SBError()
        data = self.process.ReadMemory(address, size, error)
        if error.Fail() or data is None:
            raise text.InferiorError(error.GetCString() or "unreadable")
        return bytes(data)


# What lldb reports for an expression that gives no value (lldb's UserExpression::kNoResult).
NO_RESULT = 0x1001


def shown(valobj, produce):
    try:
        return produce(text.Reader(LldbInferior(valobj)))
    except Exception as error:  # a formatter must never take the debugger down
        return "<QuarnCore formatter failed: %s>" % error


def target_of(valobj):
    """The object itself, for a reference to it."""
    return valobj.Dereference() if valobj.GetType().IsReferenceType() else valobj


def wrapper_summary(valobj, internal_dict):
    """The summary of a wrapper, or of a pointer to one: the pointer's is read through its
    value, since lldb may have no complete type to dereference it (Clang's debug information
    of a program holds a class only where the program constructs it)."""
    if valobj.GetType().IsPointerType():
        wrapper_type, address = valobj.GetType().GetPointeeType(), valobj.GetValueAsUnsigned()
        if not address:
            return ""
    else:
        valobj = target_of(valobj)
        wrapper_type, address = valobj.GetType(), valobj.GetLoadAddress()
    class_name = wrapper_type.GetCanonicalType().GetUnqualifiedType().GetName()
    if class_name not in text.WRAPPER_CLASSES or address == lldb.LLDB_INVALID_ADDRESS:
        return ""
    return shown(valobj, lambda reader: reader.wrapper(class_name, address))


def any_summary(valobj, internal_dict):
    valobj = target_of(valobj)
    address = valobj.GetLoadAddress()
    manager = valobj.GetChildMemberWithName("_M_manager").GetValueAsUnsigned()
    if address == lldb.LLDB_INVALID_ADDRESS:
        return ""
    manager_name = None
    if manager:
        symbol = valobj.GetTarget().ResolveLoadAddress(manager).GetSymbol()
        manager_name = symbol.GetName() or ""
    summary = shown(valobj, lambda reader: reader.any(manager_name, address))
    if summary is None:
        return "Any(%s)" % text.contained_type(manager_name)
    return summary


def __lldb_init_module(debugger, internal_dict):
    module = __name__
    classes = "|".join(name.replace("quarn::", "") for name in text.WRAPPER_CLASSES)
    debugger.HandleCommand('type summary add --category %s --python-function %s.wrapper_summary '
                           '--regex "^quarn::(%s)$"' % (CATEGORY, module, classes))
    debugger.HandleCommand('type summary add --category %s --python-function %s.any_summary '
                           '"std::any"' % (CATEGORY, module))
    debugger.HandleCommand("type category enable %s" % CATEGORY)
