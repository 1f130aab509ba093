/*
 * Maps a JSON value to the stored body text by its type. Scalars become their plain text, and
 * floats go through json::FormatDouble unless they are NaN or infinite. Arrays and objects are
 * written out whole by json::Writer.
 */
#include "otlp/body_text.h"

#include <cmath>

#include "json/writer.h"

namespace kelvra::otlp {

std::string ValueString(const json::Value& body) {
  switch (body.type()) {
    case json::Value::Type::kNull: return "";
    case json::Value::Type::kString: return body.AsString();
    case json::Value::Type::kBool: return body.AsBool() ? "true" : "false";
    case json::Value::Type::kInt: return std::to_string(body.AsInt());
    case json::Value::Type::kDouble: {
      const double v = body.AsDouble();
      if (std::isnan(v)) return "json: unsupported value: NaN";
      if (std::isinf(v)) return v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
      return json::FormatDouble(v);
    }
    case json::Value::Type::kArray:
    case json::Value::Type::kObject: {
      std::string out;
      json::Writer writer(out);
      writer.Write(body);
      return out;
    }
  }
  // Reached only for a type value that none of the cases names.
  return "";
}

}  // namespace kelvra::otlp
