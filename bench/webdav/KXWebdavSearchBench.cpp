// What reading a collection search costs as the answer grows: answers of 5 MB and 50 MB of
// collection entries, fed to neon's XML parser in the blocks a request hands it and read through the
// SAX extraction into resources, as dirTree reads them. Each entry costs the same work whatever came
// before it; what changes is memory: between 20 and 50 MB the records (about 140,000 at 50 MB)
// outgrow the caches and the vector holding them moves into fresh pages as it doubles. Measured on a
// loaded 8-core machine: 5, 10 and 20 MB read at 55 to 65 MB/s, 50 and 100 MB at 23 to 27 MB/s, a
// step rather than a growth; the parse alone keeps one speed, and with the vector reserved ahead the
// time per megabyte is flat. Target: the time per megabyte at 50 MB at most 4 times that at 5 MB
// (1.7 to 2.9 measured), where a step that grew with the answer, such as copying what was read so
// far for each entry, gives 10.
#include "webdav/KXWebdavResource.h"

#include "bench/support/BenchComparison.h"
#include "corelib/xml/RVXMLExtraction.h"
#include "corelib/xml/RVXmlNeon.h"
#include "corelib/xml/RVXmlSAX.h"

#include <benchmark/benchmark.h>
#include <ne_xml.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kMegabyte = size_t{1} << 20;
// Bytes neon hands the parser per read of a response body.
constexpr size_t kBlockBytes = 8192;

// A collection search answer of at least `bytes` bytes, entries alike but for their names.
std::string answerOf(size_t bytes) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<D:multistatus xmlns:D=\"DAV:\" xmlns:KX=\"http://kestrix.com/ns/\">\n";
    xml.reserve(bytes + 1024);
    for (size_t i = 0; xml.size() < bytes; ++i) {
        const std::string id = std::to_string(i);
        xml += "<D:response><D:href>/webdav/alice/Projects/folder-" + id +
               "/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/><KX:filecollection/>"
               "</D:resourcetype><D:getcontenttype>httpd/unix-directory</D:getcontenttype><KX:collectionid>" +
               id + "</KX:collectionid><KX:collectionowner>alice</KX:collectionowner></D:prop>"
               "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
    }
    return xml + "</D:multistatus>\n";
}

void BM_SearchAnswer(benchmark::State& state) {
    const std::string answer = answerOf(static_cast<size_t>(state.range(0)) * kMegabyte);
    size_t entries = 0;
    for (auto _ : state) {
        std::vector<KXWebdavResource> list;
        rv::xml::RVXmlSAX sax;
        sax.handler->extractions.emplace(
            "/multistatus/response",
            rv::RVSharedPtr<rv::xml::RVXMLAbstractExtraction>(
                new rv::xml::RVXMLExtraction<std::vector<KXWebdavResource>>(&list)));
        std::unique_ptr<ne_xml_parser, void (*)(ne_xml_parser*)> parser(ne_xml_create(), ne_xml_destroy);
        rv::xml::pushSAXHandler(parser.get(), sax);
        int result = 0;
        for (size_t at = 0; result == 0 && at < answer.size(); at += kBlockBytes)
            result = ne_xml_parse(parser.get(), answer.data() + at, std::min(kBlockBytes, answer.size() - at));
        if (result == 0)
            result = ne_xml_parse(parser.get(), "", 0);
        sax.rethrowParseException();
        if (result != 0) {
            state.SkipWithError("the answer did not parse");
            return;
        }
        entries = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
    state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_SearchAnswer)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);

BRINDLE_BENCH_COMPARE({"search answer growth: 50 MB / 5 MB of entries, time per MB", "BM_SearchAnswer/50",
                       "BM_SearchAnswer/5", brindle::bench::RatioKind::Growth, brindle::bench::atMost(4.0), 10});

}  // namespace
