#include "app/options.h"

#include "platform/store/files.h"

namespace tv {

namespace {

Options g_options;

}  // namespace

void startUp(const Options& options) {
    g_options = options;
    store::setDirectory(options.dataDir);
    store::setSync(options.sync);
}

const Options& options() {
    return g_options;
}

}  // namespace tv
