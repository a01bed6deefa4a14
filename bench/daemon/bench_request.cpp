// What one request costs the dispatcher, from the decoded document to the
// answer, its log lines included: a progress poll, a small checkConnect, a
// 6 KB one carrying a UAF message text, one holding 1,200 string literals,
// the 6 KB text cut short so that it is not JSON, and a 6 KB one with \u
// escapes. Each is printed beside its floor, measured in the same run: one
// reading of the document by the JSON reader and the lines the request
// logs (console and daily file). A request read twice shows as a ratio
// well above 1 for the large documents.
//
// The lines go to a private /home (a mount namespace of the program's own)
// and the console to a temporary file, as in bench_hostlog; without a mount
// namespace the cases skip.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench/ConsoleToFile.h"
#include "bench/RatioReport.h"
#include "daemon/FidoUafFactory.h"
#include "daemon/HostLog.h"
#include "utils/Json.h"

namespace {

using benchio::ConsoleToFile;

bool g_privateHome = false;
std::string g_scratch;  // the private /home and the console file

std::string Compact(const Json::Value& v) { return vesk::json::WriteWithoutNewline(v); }

// {"authType":"00","opt":"checkConnect","optValue":"{\"uafRequest\":\"[...]\"}"}
// of about 6 KB, as a page sends a UAF message.
std::string WithUafMessage(const std::string& serverData = std::string(4400, 'S')) {
  Json::Value header(Json::objectValue);
  header["upv"]["major"] = 1;
  header["upv"]["minor"] = 1;
  header["op"] = "Reg";
  header["appID"] = "https://rp.example.com/uaf/app.json";
  header["serverData"] = serverData;
  Json::Value operation(Json::objectValue);
  operation["header"] = header;
  operation["challenge"] = std::string(43, 'c');
  operation["username"] = "alice";
  operation["policy"]["accepted"][0][0]["aaid"][0] = "7E21#0C4B";
  Json::Value message(Json::arrayValue);
  message.append(operation);
  Json::Value outer(Json::objectValue);
  outer["uafRequest"] = Compact(message);
  Json::Value doc(Json::objectValue);
  doc["opt"] = "checkConnect";
  doc["authType"] = "00";
  doc["optValue"] = Compact(outer);
  return Compact(doc);
}

std::string WithLiterals(int count) {
  std::string doc = R"({"opt":"checkConnect","x":[)";
  for (int i = 0; i < count; ++i) doc += (i > 0 ? ",\"s" : "\"s") + std::to_string(i) + "\"";
  return doc + "]}";
}

struct Request {
  const char* name;
  std::string document;
  bool poll;
};

const std::vector<Request>& Requests() {
  static const std::vector<Request> requests = [] {
    const std::string uaf = WithUafMessage();
    return std::vector<Request>{
        {"fpGetStatus poll", R"({"opt":"fpGetStatus","authType":"00"})", true},
        {"checkConnect", R"({"opt":"checkConnect"})", false},
        {"checkConnect, 6 KB UAF message", uaf, false},
        {"checkConnect, 1,200 literals", WithLiterals(1200), false},
        {"6 KB text, not JSON", uaf.substr(0, uaf.size() - 1), false},
        // Control bytes in the message come as \u escapes, which may spell
        // a UUID operation's name: the text's strings are looked at.
        {"checkConnect, 6 KB with \\u escapes", WithUafMessage(std::string(4300, 'S') + "\x01\x02"), false},
    };
  }();
  return requests;
}

CFidoUafFactory& Factory() {
  static CFidoUafFactory* factory = new CFidoUafFactory;  // lives for the run
  return *factory;
}

bool Ready(benchmark::State& state, const Request& r) {
  if (!g_privateHome) {
    state.SkipWithError("no private /home");
    return false;
  }
  state.SetLabel(r.name);
  return true;
}

void BM_Request(benchmark::State& state, const Request& r) {
  if (!Ready(state, r)) return;
  const ConsoleToFile console(g_scratch + "/console.txt");
  for (auto _ : state) benchmark::DoNotOptimize(Factory().Run(r.document));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.document.size()));
}

// One reading of the document and the lines the dispatcher (and, for the
// poll, its handler) logs for it.
void BM_Floor(benchmark::State& state, const Request& r) {
  if (!Ready(state, r)) return;
  const ConsoleToFile console(g_scratch + "/console.txt");
  const std::string answer = Factory().Run(r.document);
  for (auto _ : state) {
    Json::Value doc;
    benchmark::DoNotOptimize(vesk::json::Parse(r.document, &doc));
    uaf_printf("\n ------------------Request start--------------------------------\n");
    printf("\ndecodeRequest.c_str() = %s\n", r.document.c_str());
    if (!r.poll) uaf_printf("requestParam------------%s", r.document.c_str());
    uaf_printf("\n------------------------------------------------*/--\n");
    uaf_printf("factory.jsPraseOpt ret = %d \n", 0);
    if (r.poll) {
      uaf_printf("fpGetStatus is %s", "00");
      uaf_printf("\n fpGetStatus :ret = %d\r\n", 0);
    }
    uaf_printf("%s", "\n ++++++++++++++++++++++++++++++++++++++++++++++++++++++++ \n");
    if (!r.poll) uaf_printf("strRespon is %s \n", answer.c_str());
    uaf_printf("%s", "\n ++++++++++++++++++++++++++++++++++++++++++++++++++++++++ \n");
  }
}

// Each case right beside its floor, so that both meet the same load.
std::vector<benchratio::Goal> Register() {
  std::vector<benchratio::Goal> goals;
  for (size_t i = 0; i < Requests().size(); ++i) {
    const Request& r = Requests()[i];
    const std::string n = std::to_string(i);
    benchmark::RegisterBenchmark(("BM_Request/" + n).c_str(), BM_Request, r)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_Floor/" + n).c_str(), BM_Floor, r)->Unit(benchmark::kMicrosecond);
    goals.push_back({"BM_Request/" + n, "BM_Floor/" + n, 1.3, 0});
  }
  return goals;
}

// /home becomes a temporary folder for this process only.
bool MakePrivateHome() {
  char tmpl[] = "/tmp/bench_requestXXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  g_scratch = tmpl;
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(g_scratch.c_str(), "/home", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_privateHome = MakePrivateHome();
  const int rc = benchratio::Main(argc, argv, Register());
  if (!g_scratch.empty()) {
    umount("/home");
    if (std::system(("rm -rf '" + g_scratch + "'").c_str()) != 0) std::fprintf(stderr, "left %s\n", g_scratch.c_str());
  }
  return rc;
}
