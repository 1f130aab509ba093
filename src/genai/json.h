#pragma once
// JSON forms of the GenAI summary, flow nodes and edges.

#include "genai/types.h"
#include "json/writer.h"

namespace kelvra::genai {

void WriteJson(json::Writer& w, const GenAITokenUsage& usage);
void WriteJson(json::Writer& w, const GenAIFlowNode& node);
void WriteJson(json::Writer& w, const GenAIFlowEdge& edge);
void WriteJson(json::Writer& w, const GenAITraceSummary& summary);

}  // namespace kelvra::genai
