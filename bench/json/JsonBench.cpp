// What a JsonDocument costs: an engine (a fresh heap as every document once had, against a fresh
// global environment on the thread's heap), the embedded script, the parse of a feed page (strict,
// and written with a script literal's leniency), the rewrite into strict JSON on texts built to be
// hard for it, and the song-list walk's reads.
#include <benchmark/benchmark.h>

#include <string>

#include "backup/WalkFetcher.h"
#include "json/EmbeddedScript.h"
#include "json/JsonDocument.h"
#include "json/StrictJson.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "platform/com/script/BytecodeCache.h"
#include "platform/com/script/DuktapeEngine.h"
#include "text/core/TextOps.h"

namespace {

constexpr int kSongsPerPage = 10;

// A feed page of ten songs with the fields the service sends (most of them unused by us).
// `lenient` writes it as a script literal may: single quotes, a raw tab, trailing commas.
Text FeedPage(bool lenient = false) {
    const char* q = lenient ? "'" : "\"";
    std::string json =
        R"({"code":0,"subcode":0,"message":"","data":{"uid":"669c9a8d2c2e3f0a","nickname":"歌手小王",)"
        R"("head_img_url":"https://img.example.invalid/head/669c9a8d2c2e3f0a/640.jpg",)"
        R"("ugc_total_count":25,"has_more":1,"level":12,"fans":4096,"follow":88,"ugclist":[)";
    for (int i = 0; i < kSongsPerPage; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0) json += ",";
        json += R"({"ugcid":"6a7b8c9d0e1f2a3b_1690000)" + n + R"(","title":)" + q +
                "七里香（Live版）" + (lenient ? "\t" : "") + "第" + n + "首" + q +
                R"(,"shareid":"Xy7Kp2Qw9Lm3Nb)" + n + R"(","time":160000000)" + n +
                R"(,"cover":"https://img.example.invalid/cover/)" + n + R"(.jpg","score":9)" + n +
                R"(,"scoreRank":6,"play_num":12)" + n +
                R"(,"comment_num":3,"gift_num":0,"is_segment":false,"ugc_mask":33,)"
                R"("desc":"一首\"老歌\"，送给大家\\n谢谢","sentence_count":42)" +
                (lenient ? ",}" : "}");
    }
    json += lenient ? ",]}}" : "]}}";
    return codepage::GbkFromUtf8(json);
}

// Every benchmark thread needs an apartment for the components.
class Apartment {
public:
    Apartment() { ComInitialize(); }
    ~Apartment() { ComUninitialize(); }
};

// What every document paid before documents shared their thread's heap.
void BM_NewHeap(benchmark::State& state) {
    for (auto _ : state) {
        auto heap = com::script::DuktapeHeap::Create();
        benchmark::DoNotOptimize(heap.get());
    }
}
BENCHMARK(BM_NewHeap);

// What a document pays now: a fresh global environment on the thread's heap.
void BM_EngineOnThreadHeap(benchmark::State& state) {
    for (auto _ : state) {
        auto engine = com::script::DuktapeEngine::CreateOnThreadHeap(nullptr);
        benchmark::DoNotOptimize(engine.get());
    }
}
BENCHMARK(BM_EngineOnThreadHeap);

// The engine with the embedded script, straight on Duktape, compiled each time or loaded as
// bytecode.
void EngineWithScript(benchmark::State& state, com::script::BytecodeCache* cache) {
    const std::u16string script = codepage::WideFromText(json::EmbeddedScript());
    for (auto _ : state) {
        auto engine = com::script::DuktapeEngine::CreateOnThreadHeap(cache);
        benchmark::DoNotOptimize(engine->AddCode(script));
    }
}

void BM_EngineWithScript_Compiled(benchmark::State& state) { EngineWithScript(state, nullptr); }
BENCHMARK(BM_EngineWithScript_Compiled);

void BM_EngineWithScript_Bytecode(benchmark::State& state) {
    com::script::BytecodeCache cache;
    EngineWithScript(state, &cache);
}
BENCHMARK(BM_EngineWithScript_Bytecode);

// The same through the component and automation: what `JsonDocument document;` costs.
void BM_NewJsonDocument(benchmark::State& state) {
    Apartment apartment;
    for (auto _ : state) {
        JsonDocument document;
        benchmark::DoNotOptimize(&document);
    }
}
BENCHMARK(BM_NewJsonDocument);

void ParseFeedPage(benchmark::State& state, bool lenient) {
    Apartment apartment;
    const Text page = FeedPage(lenient);
    JsonDocument document;
    for (auto _ : state) {
        if (!document.Parse(page)) state.SkipWithError("the page does not parse");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_ParseFeedPage(benchmark::State& state) { ParseFeedPage(state, false); }
BENCHMARK(BM_ParseFeedPage);

void BM_ParseLenientFeedPage(benchmark::State& state) { ParseFeedPage(state, true); }
BENCHMARK(BM_ParseLenientFeedPage);

// The rewrite into strict JSON stays linear whatever the text holds: a plain page repeated,
// escapes, trailing-comma candidates each followed by many blanks, and an unterminated string.
std::u16string HardText(int shape, std::size_t units) {
    std::u16string text;
    switch (shape) {
        case 0: {
            const std::u16string page = codepage::WideFromText(FeedPage());
            while (text.size() < units) text += page;
            break;
        }
        case 1:
            text = u"'";
            while (text.size() < units) text += u"\\x41\\u4e2d\\101\t\\D\"\\\n";
            text += u"'";
            break;
        case 2:
            text = u"[1";
            while (text.size() < units) text += u",          1";
            text += u",                    ]";
            break;
        default:
            text = u"\"" + std::u16string(units, u'\\');
            break;
    }
    return text;
}

void BM_StrictJsonFromLiteral(benchmark::State& state) {
    const std::u16string text =
        HardText(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(json::StrictJsonFromLiteral(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_StrictJsonFromLiteral)->ArgsProduct({{0, 1, 2, 3}, {1 << 16, 1 << 20}});

// The reads of one song as the walk makes them: its element's title, share id and time, read
// in the list.
void BM_ReadOneSong(benchmark::State& state) {
    Apartment apartment;
    JsonDocument page;
    page.Parse(FeedPage());
    JsonDocument list = page.GetNode(Text("data")).GetNode(Text("ugclist"));
    int index = 0;
    for (auto _ : state) {
        const Text element = Text("[") + text::FromInt(index) + Text("].");
        benchmark::DoNotOptimize(list.GetText(element + Text("title")));
        benchmark::DoNotOptimize(list.GetText(element + Text("shareid")));
        benchmark::DoNotOptimize(list.GetNumber(element + Text("time")));
        index = (index + 1) % kSongsPerPage;
    }
}
BENCHMARK(BM_ReadOneSong);

void BM_GetNode(benchmark::State& state) {
    Apartment apartment;
    JsonDocument page;
    page.Parse(FeedPage());
    for (auto _ : state) benchmark::DoNotOptimize(page.GetNode(Text("data")));
}
BENCHMARK(BM_GetNode);

void BM_GetText(benchmark::State& state) {
    Apartment apartment;
    JsonDocument page;
    page.Parse(FeedPage());
    for (auto _ : state) benchmark::DoNotOptimize(page.GetText(Text("data.ugclist[3].title")));
}
BENCHMARK(BM_GetText);

// A whole page as the walk reads it: the parse, then the walk's own reading of its songs.
void BM_WholePage(benchmark::State& state) {
    Apartment apartment;
    const Text text = FeedPage();
    JsonDocument page;
    for (auto _ : state) {
        page.Parse(text);
        benchmark::DoNotOptimize(backup::SongsOfFeed(page, {}));
    }
}
BENCHMARK(BM_WholePage);

}  // namespace
