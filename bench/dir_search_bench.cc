// The entry check's hot path: one directory search per file line per search
// path, in a file area of 100,000 files whose names are stored in another
// letter case than the list writes them. The directory index against the
// straightforward way (stat, a fresh listing and a case-insensitive compare
// on every probe).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files/dir_index.h"
#include "files/dir_ops.h"
#include "files/paths.h"

namespace {

constexpr int kFiles = 100'000;

std::string stored_name(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "FILE%06d.ZIP", i);
  return buf;
}

std::string listed_name(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "file%06d.zip", i);
  return buf;
}

// The area, made once for the whole run and removed at its end.
class Area {
 public:
  Area() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "veskorn-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    for (int i = 0; i < kFiles; ++i) {
      int fd = ::open((dir_ + "/" + stored_name(i)).c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0) std::abort();
      ::close(fd);
    }
    // The list names the files in another order than the directory holds them.
    for (int i = 0; i < kFiles; ++i) probes_.push_back(listed_name(i));
    std::shuffle(probes_.begin(), probes_.end(), std::mt19937(7));
  }
  ~Area() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  const std::string& probe(size_t i) const { return probes_[i % probes_.size()]; }

 private:
  std::string dir_;
  std::vector<std::string> probes_;
};

Area& area() {
  static Area a;
  return a;
}

void BM_DirSearchIndexed(benchmark::State& state) {
  veskorn::Env& env = veskorn::real_env();
  veskorn::Paths paths(env);
  const std::string search_path = area().dir() + "/";
  size_t i = 0;
  size_t found = 0;
  for (auto _ : state) {
    std::string name = veskorn::dir_search(paths, search_path + area().probe(i++));
    found += !name.empty();
    benchmark::DoNotOptimize(name);
  }
  if (found != i) state.SkipWithError("a listed file was not found");
  state.SetItemsProcessed(static_cast<int64_t>(i));
}
BENCHMARK(BM_DirSearchIndexed);

void BM_DirSearchIndexedMissing(benchmark::State& state) {
  veskorn::Paths paths(veskorn::real_env());
  const std::string search_path = area().dir() + "/";
  size_t i = 0;
  for (auto _ : state) {
    std::string name = veskorn::dir_search(paths, search_path + "gone" + area().probe(i++));
    benchmark::DoNotOptimize(name);
  }
  state.SetItemsProcessed(static_cast<int64_t>(i));
}
BENCHMARK(BM_DirSearchIndexedMissing);

// The first probe of a run in the area: the index is made.
void BM_FirstProbeMakesTheIndex(benchmark::State& state) {
  const std::string search_path = area().dir() + "/";
  for (auto _ : state) {
    veskorn::Paths paths(veskorn::real_env());
    benchmark::DoNotOptimize(veskorn::dir_search(paths, search_path + area().probe(0)));
  }
}
BENCHMARK(BM_FirstProbeMakesTheIndex)->Unit(benchmark::kMillisecond);

// The straightforward port: open and stat the directory, list it afresh and compare
// every name ignoring case, on every probe.
void BM_DirSearchStraightforward(benchmark::State& state) {
  veskorn::Env& env = veskorn::real_env();
  size_t i = 0;
  size_t found = 0;
  std::vector<veskorn::DirEntry> listing;
  for (auto _ : state) {
    const std::string& want = area().probe(i++);
    veskorn::FileInfo info;
    const int dir = env.open_at(veskorn::Env::kHere, area().dir(), O_PATH | O_DIRECTORY, 0);
    if (dir < 0 || env.fstat(dir, &info) < 0 || env.list_dir_at(dir, &listing) < 0) std::abort();
    env.close(dir);
    std::string name;
    for (const veskorn::DirEntry& e : listing) {
      if (e.type == DT_REG && e.name[0] != '.' && veskorn::equal_ignoring_case(e.name, want)) {
        name = e.name;
        break;
      }
    }
    found += !name.empty();
    benchmark::DoNotOptimize(name);
  }
  if (found != i) state.SkipWithError("a listed file was not found");
  state.SetItemsProcessed(static_cast<int64_t>(i));
}
BENCHMARK(BM_DirSearchStraightforward)->Unit(benchmark::kMillisecond);

}  // namespace
