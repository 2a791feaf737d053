// JsonDocument (json/JsonDocument.h) on any document and any path the program could write, with
// any text as a value: every read and change, and the document's JSON read back unchanged.
// Input: three fields separated by 0x1E (FuzzSupport.h): the document, the path's recipe (one
// byte a step, see PathFrom) and a text value.
//
// Paths are script in the engine (member accesses the program writes, never outside data), so
// they are made from a recipe of member names and indexes rather than taken as given: a fuzzed
// script could loop for ever, which the engine by design does not stop. Documents and values are
// data: any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/JsonDocument.h"
#include "platform/codepage/CodePage.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/ScriptGarbage.h"
#include "text/core/Text.h"
#include "text/core/TextOps.h"

namespace {

// Member names of the feed, of JavaScript objects and arrays, and of the variable itself.
const char* const kNames[] = {"data",
                              "ugclist",
                              "title",
                              "shareid",
                              "time",
                              "nickname",
                              "head_img_url",
                              "a",
                              "b",
                              "length",
                              "toString",
                              "constructor",
                              "__proto__",
                              "da",
                              "$x",
                              "_y",
                              "hasOwnProperty",
                              "0",
                              "ugc_total_count",
                              "c"};

// A path from its recipe: each byte one step (low two bits: a member name, an index, a quoted
// member, or the end; the rest chooses which), at most eight steps.
Text PathFrom(std::string_view recipe) {
    std::string path;
    for (std::size_t i = 0; i < recipe.size() && i < 8; ++i) {
        const auto step = static_cast<unsigned char>(recipe[i]);
        const std::string name = kNames[(step >> 2) % std::size(kNames)];
        switch (step & 3) {
            case 0:
                if (!path.empty()) path += '.';
                path += name == "0" ? "x0" : name;
                break;
            case 1:
                path += "[" + std::to_string(static_cast<int>(step >> 2) % 20 - 1) + "]";
                break;
            case 2:
                path += "['" + name + "']";
                break;
            default:
                return Text(path);
        }
    }
    return Text(path);
}

// Whether `text` survives the trip into the engine and back: every byte a character of the ANSI
// code page, no U+2400 (which stands for a stored backslash).
bool TravelsWhole(const Text& text) {
    const std::u16string wide = codepage::WideFromText(text);
    return wide.find(u'\u2400') == std::u16string::npos && codepage::TextFromWide(wide) == text;
}

void Read(JsonDocument& doc, const Text& path) {
    const JsonNodeType type = doc.GetType(path);
    const bool exists = doc.Exists(path);
    if (type != JsonNodeType::Unknown) {
        fuzz::Require(exists == (type != JsonNodeType::Null), "Exists and GetType disagree");
    }
    doc.GetText(path);
    const Text json = doc.GetText(path, true);
    fuzz::Require(json == doc.GetJson(path), "GetText as JSON and GetJson disagree");
    const int count = doc.GetCount(path);
    fuzz::Require(count >= 0, "a negative count");
    if (type != JsonNodeType::Array) fuzz::Require(count == 0, "a count of something no array");
    doc.GetNumber(path);
    std::vector<Text> names;
    const int members = doc.GetMemberNames(names, path);
    fuzz::Require(members == static_cast<int>(names.size()), "GetMemberNames miscounted");
    std::vector<Text> values;
    const int leaves = doc.GetLeafValues(values, path, true);
    fuzz::Require(leaves == static_cast<int>(values.size()), "GetLeafValues miscounted");
    JsonDocument node = doc.GetNode(path);
    if (exists && type != JsonNodeType::Unknown) {
        fuzz::Require(node.ToJson() == json, "a node's document is not the node");
    }
    doc.GetElement(0, path).ToJson();
    doc.GetElementText(count > 0 ? count - 1 : 0, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::ScriptGarbageCollector collectAfterwards;
    const std::vector<std::string_view> fields = fuzz::Fields(fuzz::AsView(data, size), 3);
    const Text path = PathFrom(fields[1]);
    const Text value(fields[2]);

    JsonDocument doc;
    ScriptErrorInfo error;
    if (!doc.Parse(Text(fields[0]), {}, &error)) {
        // 1002 a syntax error, 6 an exponent past the engine's reach, 28 nesting too deep, 7 the
        // heap's limit.
        fuzz::Require(error.number == 0 || error.number == 1002 || error.number == 6 ||
                          error.number == 28 || error.number == 7,
                      "Parse failed with an unexpected error");
    }
    // The document's JSON reads back as the same document.
    const Text json = doc.ToJson();
    JsonDocument again;
    if (again.Parse(json)) fuzz::Require(again.ToJson() == json, "ToJson does not read back");

    Read(doc, Text());
    Read(doc, path);

    // A path through a prototype or a constructor reaches the built-in objects, which the
    // documents of a thread share: changing them would carry over to the next input.
    if (text::Contains(path, Text("__proto__")) || text::Contains(path, Text("constructor"))) {
        return 0;
    }

    // A text value is stored as a string, whatever it holds (unless the node cannot be
    // assigned: then nothing changes).
    const JsonNodeType typeBefore = doc.GetType(path);
    const Text textBefore = doc.GetText(path);
    doc.SetValue(path, value);
    if (!path.empty() && doc.GetType(path) == JsonNodeType::String && TravelsWhole(value)) {
        const Text stored = doc.GetText(path);
        fuzz::Require(
            stored == value || (typeBefore == JsonNodeType::String && stored == textBefore),
            "a text value does not read back");
    }
    doc.AddElement(value, path, false, fields[2].size() % 2 == 1);
    if (doc.GetType(path) == JsonNodeType::Array && TravelsWhole(value)) {
        const int count = doc.GetCount(path);
        const bool front = fields[2].size() % 2 == 1;
        fuzz::Require(count > 0 && doc.GetElementText(front ? 0 : count - 1, path) == value,
                      "an added text element does not read back");
    }
    doc.SetElement(0, path, value);
    doc.RemoveElement(0, path);
    doc.SetNumber(path, static_cast<double>(size) / 3.0);
    doc.DeleteMember(path);

    const Text changed = doc.ToJson();
    JsonDocument reread;
    if (reread.Parse(changed)) {
        fuzz::Require(reread.ToJson() == changed, "a changed document does not read back");
    }
    return 0;
}
