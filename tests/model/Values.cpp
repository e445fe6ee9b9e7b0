// SPDX-License-Identifier: MIT
// Values as callables receive them and as the model expects them, and the log of calls.
#include "Interpreter.hpp"

#include <bit>
#include <sstream>
#include <typeinfo>

namespace quarn::model {

// Floating-point values are printed both as numbers and as hex bits, because the default six
// digits can hide a difference: two nearby doubles, or two NaNs with different payloads, may read
// the same. For example, 1.5f gives "float 1.5 (bits 3fc00000)". The stream is local to the case,
// so std::hex does not carry over into later output.
std::string describe(const Value& value) {
  switch (value.kind) {
    case Value::Kind::int64: return "int64 " + std::to_string(value.integer);
    case Value::Kind::float32: {
      std::ostringstream out;
      out << "float " << std::bit_cast<float>(value.floatBits) << " (bits " << std::hex
          << value.floatBits << ")";
      return out.str();
    }
    case Value::Kind::float64: {
      std::ostringstream out;
      out << "double " << std::bit_cast<double>(value.doubleBits) << " (bits " << std::hex
          << value.doubleBits << ")";
      return out.str();
    }
    case Value::Kind::text: return "string " + escaped(value.text);
    case Value::Kind::object: {
      std::ostringstream out;
      out << value.text << " of " << value.typeName << " at " << static_cast<void*>(value.handle);
      return out.str();
    }
    case Value::Kind::unexpected: return "unexpected type " + value.text;
  }
  return "?";
}

Value ofInt(std::int64_t v) {
  Value value;
  value.kind = Value::Kind::int64;
  value.integer = v;
  return value;
}
Value ofFloat(float v) {
  Value value;
  value.kind = Value::Kind::float32;
  // Kept as bits so that comparing them treats a NaN as equal to itself and tells -0.0f (80000000)
  // from 0.0f (0). Comparing the floats would do neither.
  value.floatBits = std::bit_cast<std::uint32_t>(v);
  return value;
}
Value ofDouble(double v) {
  Value value;
  value.kind = Value::Kind::float64;
  value.doubleBits = std::bit_cast<std::uint64_t>(v);
  return value;
}
Value ofText(std::string v) {
  Value value;
  value.kind = Value::Kind::text;
  value.text = std::move(v);
  return value;
}
Value ofObject(CoreHandle handle, std::string typeName, std::string className) {
  Value value;
  value.kind = Value::Kind::object;
  value.handle = handle;
  value.typeName = std::move(typeName);
  value.text = std::move(className);
  return value;
}

std::string classOf(const QuarnObject& object) {
  // typeid is matched against exact classes, so a class derived from one of these is not reported
  // under its base's name but falls through to the last line.
  const std::type_info& type = typeid(object);
  if (type == typeid(QuarnObject)) return "QuarnObject";
  if (type == typeid(VarMap)) return "VarMap";
  if (type == typeid(vec3)) return "vec3";
  if (type == typeid(vec4)) return "vec4";
  if (type == typeid(mat4)) return "mat4";
  if (type == typeid(Timer)) return "Timer";
  return std::string("other class ") + type.name();
}

Value ofWrapper(const std::shared_ptr<QuarnObject>& object) {
  // Tested before the calls below, which dereference the pointer. A null wrapper becomes a Value
  // that carries just a description.
  if (object == nullptr) {
    Value value;
    value.text = "null std::shared_ptr<QuarnObject>";
    return value;
  }
  return ofObject(object->cppHandle(), object->typeName(), classOf(*object));
}

Value valueOf(const Any& any) {
  // The pointer form of any_cast returns null on a mismatch instead of throwing, and it matches
  // the exact type held. An Any that holds a plain int therefore passes the std::int64_t line by
  // and ends as a bare type name.
  if (auto* p = std::any_cast<std::int64_t>(&any)) return ofInt(*p);
  if (auto* p = std::any_cast<float>(&any)) return ofFloat(*p);
  if (auto* p = std::any_cast<double>(&any)) return ofDouble(*p);
  if (auto* p = std::any_cast<std::string>(&any)) return ofText(*p);
  if (auto* p = std::any_cast<std::shared_ptr<QuarnObject>>(&any)) return ofWrapper(*p);
  Value value;
  value.text = any.has_value() ? any.type().name() : "empty Any";
  return value;
}

std::string describe(const std::vector<Received>& calls) {
  if (calls.empty()) return "no call";
  std::string out;
  for (const Received& call : calls) {
    out += "[callable " + std::to_string(call.token) + " with";
    for (const Value& arg : call.args) out += " (" + describe(arg) + ")";
    out += "]";
  }
  return out;
}

std::vector<Received>* activeLog = nullptr;

void record(std::int64_t token, std::vector<Value> args) {
  // Without a log the arguments are dropped, so a callable can still run while no interpreter is
  // active.
  if (activeLog != nullptr) activeLog->push_back(Received{token, std::move(args)});
}

Value decoded(const Stored& stored, CoreHandle handle) {
  switch (stored.kind) {
    case Stored::Kind::int64: return ofInt(stored.integer);
    case Stored::Kind::float32: return ofFloat(std::bit_cast<float>(stored.floatBits));
    case Stored::Kind::float64: return ofDouble(std::bit_cast<double>(stored.doubleBits));
    case Stored::Kind::text: return ofText(stored.text);
    // The handle goes into the result for objects and callbacks alone; the other kinds ignore it.
    case Stored::Kind::object: return ofObject(handle, stored.typeName, stored.className);
    case Stored::Kind::callback: return ofObject(handle, stored.typeName, "QuarnObject");
  }
  return Value();
}

}  // namespace quarn::model
