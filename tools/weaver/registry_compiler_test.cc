// The registry compiler on a small model of both file formats
// (testdata/registry), its errors on bad model files, the registry text
// read back, and the registry compiled from the vendored model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "weaver/embedded_registry.h"
#include "weaver/registry.h"
#include "weaver/registry_compiler.h"

namespace kelvra::weaver {
namespace {

// Compiles the testdata model in the directory named by WEAVER_TEST_REGISTRY and parses the
// resulting text. Failures are recorded with EXPECT, since a helper that returns a value cannot
// use ASSERT. It returns null on any failure, so each test stops at its own ASSERT_NE.
std::unique_ptr<Registry> CompileFixture() {
  RegistryCompiler compiler;
  Status added = compiler.AddModelDirectory(WEAVER_TEST_REGISTRY);
  EXPECT_TRUE(added.ok()) << added.message();
  StatusOr<std::string> text = compiler.Finish();
  EXPECT_TRUE(text.ok()) << text.status().message();
  if (!text.ok()) return nullptr;
  auto registry = Registry::Parse(*text);
  EXPECT_TRUE(registry.ok()) << registry.status().message();
  return registry.ok() ? std::move(*registry) : nullptr;
}

TEST(RegistryCompilerTest, ReadsAttributesOfBothFileFormats) {
  auto registry = CompileFixture();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry->schema_url(), "https://example.test/schemas/1.0.0");
  // References, spans, attribute groups and refinements define nothing.
  EXPECT_EQ(registry->attribute_count(), 9u);

  // The eight names below and the template shop.request.header make up the nine attributes counted
  // above. The template is checked in its own test, since FindAttribute excludes templates.
  struct Case {
    std::string name;
    ValueKind kind;
    bool is_enum;
    std::string stability;
    std::string reason;
    std::string renamed_to;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"shop.cart.id", ValueKind::kString, false, "stable", "", "", ""},
      {"shop.item.count", ValueKind::kInt, false, "development", "", "", ""},
      {"shop.payment.method", ValueKind::kString, true, "stable", "", "", ""},
      {"shop.http.status", ValueKind::kInt, true, "stable", "", "", ""},
      {"shop.cart_id", ValueKind::kString, false, "development", "renamed", "shop.cart.id", ""},
      {"shop.till", ValueKind::kString, false, "development", "obsoleted", "", "Tills are not tracked any more."},
      {"depot.name", ValueKind::kString, false, "stable", "", "", ""},
      {"depot.dock", ValueKind::kInt, false, "development", "uncategorized", "",
       "Use `depot.name` with the dock in it."},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags each failure with the attribute name. A failing ASSERT_NE returns from the
    // whole test, so the cases after a missing name go unchecked.
    SCOPED_TRACE(c.name);
    const AttributeSpec* spec = registry->FindAttribute(c.name);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->kind, c.kind);
    EXPECT_EQ(spec->is_enum, c.is_enum);
    EXPECT_FALSE(spec->is_template);
    EXPECT_EQ(spec->stability, c.stability);
    // An empty reason means not deprecated. For depot.dock, "uncategorized" is what
    // ReadDeprecation gives either a text entry or a block with neither reason nor renamed_to.
    EXPECT_EQ(spec->deprecation.reason, c.reason);
    EXPECT_EQ(spec->deprecation.renamed_to, c.renamed_to);
    EXPECT_EQ(spec->deprecation.note, c.note);
  }
}

TEST(RegistryCompilerTest, KeepsEnumMembersWithTheirValueType) {
  auto registry = CompileFixture();
  ASSERT_NE(registry, nullptr);
  const AttributeSpec* method = registry->FindAttribute("shop.payment.method");
  ASSERT_NE(method, nullptr);
  // Members keep the order of the model file; Finish sorts attributes by name but not members.
  ASSERT_EQ(method->members.size(), 3u);
  EXPECT_EQ(method->members[0].value, "card");
  EXPECT_EQ(method->members[1].value, "cash");  // single-quoted in the file
  EXPECT_EQ(method->members[2].value, "cheque");
  EXPECT_EQ(method->members[2].stability, "development");
  EXPECT_FALSE(method->members[0].deprecated);
  EXPECT_TRUE(method->members[2].deprecated);

  const AttributeSpec* status = registry->FindAttribute("shop.http.status");
  ASSERT_NE(status, nullptr);
  // Plain integer values make this an int enum, while each value is still kept as its decimal
  // text.
  EXPECT_EQ(status->kind, ValueKind::kInt);
  ASSERT_EQ(status->members.size(), 2u);
  EXPECT_EQ(status->members[0].value, "200");
  EXPECT_EQ(status->members[1].value, "404");
}

TEST(RegistryCompilerTest, TemplatesMatchOnlyNamesWithAKey) {
  auto registry = CompileFixture();
  ASSERT_NE(registry, nullptr);
  // The template's own name is not an attribute, and without a key it is no instance of itself
  // either.
  EXPECT_EQ(registry->FindAttribute("shop.request.header"), nullptr);
  const AttributeSpec* header = registry->FindTemplate("shop.request.header.content-type");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->name, "shop.request.header");
  EXPECT_TRUE(header->is_template);
  EXPECT_EQ(header->kind, ValueKind::kStringArray);
  // A key may contain dots. The search tries "shop.request.header.x" first and then finds the
  // template one segment shorter.
  EXPECT_NE(registry->FindTemplate("shop.request.header.x.y"), nullptr);
  // A trailing dot leaves an empty key. "headers" differs from the template's last segment, so
  // that name matches nothing either.
  EXPECT_EQ(registry->FindTemplate("shop.request.header."), nullptr);
  EXPECT_EQ(registry->FindTemplate("shop.request.header"), nullptr);
  EXPECT_EQ(registry->FindTemplate("shop.request.headers.x"), nullptr);
}

TEST(RegistryCompilerTest, NamespacesAreTheDottedPrefixesOfRegistryNames) {
  auto registry = CompileFixture();
  ASSERT_NE(registry, nullptr);
  // A template name is a namespace of its own, so its instances map to it. "shop" has no dot and
  // "mall" is no prefix of a registry name, so both give empty.
  const std::vector<std::pair<std::string, std::string>> attribute_cases = {
      {"shop.cart.size", "shop.cart"},
      {"shop.basket", "shop"},
      {"shop.request.header.x", "shop.request.header"},
      {"depot.owner", "depot"},
      {"mall.floor", ""},
      {"shop", ""},
      {"", ""},
  };
  for (const auto& [name, ns] : attribute_cases) {
    EXPECT_EQ(registry->AttributeNamespaceOf(name), ns) << name;
  }
  // Metric namespaces come only from metric names. "shop.cart" is an attribute namespace but not a
  // metric one, so "shop.cart.size" maps to "shop" here.
  EXPECT_EQ(registry->MetricNamespaceOf("shop.checkout.count"), "shop.checkout");
  EXPECT_EQ(registry->MetricNamespaceOf("depot.trucks"), "depot");
  EXPECT_EQ(registry->MetricNamespaceOf("shop.cart.size"), "shop");
  EXPECT_EQ(registry->MetricNamespaceOf("mall.visitors"), "");
}

TEST(RegistryCompilerTest, ReadsMetricsOfBothFileFormats) {
  auto registry = CompileFixture();
  ASSERT_NE(registry, nullptr);
  // The refinement depot.items.north is not among the three: refinements define nothing new.
  EXPECT_EQ(registry->metric_count(), 3u);
  const MetricSpec* duration = registry->FindMetric("shop.checkout.duration");
  ASSERT_NE(duration, nullptr);
  EXPECT_EQ(duration->instrument, "histogram");
  EXPECT_EQ(duration->unit, "s");
  EXPECT_EQ(duration->stability, "stable");
  // deprecated() is false when the reason is empty.
  EXPECT_FALSE(duration->deprecation.deprecated());

  const MetricSpec* old = registry->FindMetric("shop.checkout.time");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->deprecation.reason, "renamed");
  EXPECT_EQ(old->deprecation.renamed_to, "shop.checkout.duration");

  const MetricSpec* items = registry->FindMetric("depot.items");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->instrument, "updowncounter");
  EXPECT_EQ(items->unit, "{item}");
  EXPECT_EQ(registry->FindMetric("depot.items.north"), nullptr);  // a refinement
}

TEST(RegistryCompilerTest, BadModelFilesFailWithTheFileAndLine) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // each compiled as "f<N>.yaml"
    std::string error;               // expected substring
  };
  const std::string attribute_group =
      "groups:\n"
      "  - id: registry.x\n"
      "    type: attribute_group\n"
      "    attributes:\n";
  const std::vector<Case> cases = {
      {"malformed YAML", {"groups: [\n  - id: x\n"}, "f0.yaml:"},
      {"not a mapping", {"- a\n- b\n"}, "f0.yaml: the file is not a YAML mapping"},
      {"no type",
       {attribute_group + "      - id: x.a\n        stability: stable\n"},
       "f0.yaml:5: attribute x.a has no type"},
      {"unknown type",
       {attribute_group + "      - id: x.a\n        type: strin\n"},
       "attribute x.a has the unknown type \"strin\""},
      {"enum without members",
       {attribute_group + "      - id: x.a\n        type:\n          other: 1\n"},
       "neither a name nor an enum with members"},
      {"mixed enum",
       {attribute_group + "      - id: x.a\n        type:\n          members:\n"
                          "            - {id: a, value: 1}\n            - {id: b, value: \"b\"}\n"},
       "enum x.a mixes integer and text values"},
      {"defined twice",
       {attribute_group + "      - id: x.a\n        type: string\n",
        "file_format: definition/2\nattributes:\n  - key: x.a\n    type: int\n"},
       "f1.yaml:3: attribute x.a is already defined at f0.yaml:5"},
      {"rename to nothing",
       {attribute_group + "      - id: x.a\n        type: string\n        deprecated:\n          reason: renamed\n"
                          "          renamed_to: x.b\n"},
       "attribute x.a is renamed to x.b, which is not defined"},
      {"rename without target",
       {attribute_group + "      - id: x.a\n        type: string\n        deprecated:\n          reason: renamed\n"},
       "x.a is deprecated as renamed but names no renamed_to"},
      {"metric without instrument",
       {"file_format: definition/2\nmetrics:\n  - name: x.m\n    unit: s\n"},
       "f0.yaml:3: metric x.m has no instrument"},
      {"unknown file format", {"file_format: definition/3\n"}, "unsupported file_format \"definition/3\""},
      {"attributes not a list", {"file_format: definition/2\nattributes: 3\n"}, "attributes is not a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryCompiler compiler;
    Status status;
    // Files are added in order, and adding stops at the first error. Finish runs only when every
    // file was accepted, which is how the rename errors, found only there, are reached.
    for (size_t i = 0; i < c.files.size() && status.ok(); ++i) {
      status = compiler.AddFile("f" + std::to_string(i) + ".yaml", c.files[i]);
    }
    if (status.ok()) status = compiler.Finish().status();
    ASSERT_FALSE(status.ok());
    // Only a substring must match, so a case can leave out the file and line where they are not
    // the point.
    EXPECT_NE(status.message().find(c.error), std::string::npos) << status.message();
  }
}

TEST(RegistryCompilerTest, NotesWithTabsAndLineBreaksReadBack) {
  RegistryCompiler compiler;
  // The YAML double-quoted escapes give the note a real tab, newline and backslash. These must
  // pass through EscapeRegistryField and SplitFields unchanged.
  ASSERT_TRUE(compiler
                  .AddFile("a.yaml",
                           "groups:\n  - id: registry.x\n    type: attribute_group\n    attributes:\n"
                           "      - id: x.a\n        type: string\n        deprecated:\n"
                           "          reason: obsoleted\n          note: \"first\\tline\\nsecond \\\\ line\"\n")
                  .ok());
  StatusOr<std::string> text = compiler.Finish();
  ASSERT_TRUE(text.ok()) << text.status().message();
  auto registry = Registry::Parse(*text);
  ASSERT_TRUE(registry.ok()) << registry.status().message();
  const AttributeSpec* a = (*registry)->FindAttribute("x.a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->deprecation.note, "first\tline\nsecond \\ line");
}

TEST(RegistryTextTest, BadLinesAreRefusedWithTheirNumber) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"registry\tu\nattribute\tx\tstrin\tstable\t\t\t\n",
       "registry line 2: unknown type \"strin\" of attribute \"x\""},
      {"member\ta\tstable\t0\n", "registry line 1: enum member outside an enum attribute"},
      {"attribute\tx\tstring\n", "registry line 1: unknown record \"attribute\" with 3 fields"},
      {"attribute\tx\\q\tstring\tstable\t\t\t\n", "registry line 1: bad escape"},
      {"metric\t\tcounter\t1\tstable\t\t\t\n", "registry line 1: metric without a name"},
  };
  for (const auto& [text, error] : cases) {
    auto registry = Registry::Parse(text);
    ASSERT_FALSE(registry.ok()) << text;
    EXPECT_EQ(registry.status().message(), error);
  }
}

// The vendored model mixes both formats: server.* and the hardware metrics
// come from definition/2 files, http.* from the older one.
TEST(EmbeddedRegistryTest, HoldsTheVendoredModel) {
  const Registry& registry = EmbeddedRegistry();
  // Lower bounds only: the test holds for any vendored model at least this large.
  EXPECT_GT(registry.attribute_count(), 900u);
  EXPECT_GT(registry.metric_count(), 500u);
  EXPECT_NE(registry.schema_url().find("opentelemetry.io/schemas/"), std::string::npos);

  const AttributeSpec* server_address = registry.FindAttribute("server.address");
  ASSERT_NE(server_address, nullptr);
  EXPECT_EQ(server_address->kind, ValueKind::kString);
  EXPECT_EQ(server_address->stability, "stable");

  const AttributeSpec* method = registry.FindAttribute("http.method");
  ASSERT_NE(method, nullptr);
  // An older-format attribute whose deprecation names its replacement, which Finish checked to be
  // defined.
  EXPECT_EQ(method->deprecation.renamed_to, "http.request.method");

  // Looked up through an instance name, since the template's own name is only a prefix.
  const AttributeSpec* header = registry.FindTemplate("http.request.header.content-type");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->kind, ValueKind::kStringArray);

  const MetricSpec* duration = registry.FindMetric("http.server.request.duration");
  ASSERT_NE(duration, nullptr);
  EXPECT_EQ(duration->instrument, "histogram");
  EXPECT_EQ(duration->unit, "s");
  // A metric from the definition/2 hardware files, checked beside the older-format http metric
  // above.
  const MetricSpec* fan = registry.FindMetric("hw.fan.speed");
  ASSERT_NE(fan, nullptr);
  EXPECT_EQ(fan->instrument, "gauge");
}

}  // namespace
}  // namespace kelvra::weaver
