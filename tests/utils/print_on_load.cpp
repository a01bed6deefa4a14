// A library whose constructor prints through stdio, as plug-ins of a host
// program do: while it runs, the loading thread holds the dynamic loader's
// lock and takes stdout's.
#include <cstdio>

namespace {

__attribute__((constructor)) void AnnounceLoad() {
  std::printf("print_on_load: loaded\n");
  std::fflush(stdout);
}

}  // namespace
