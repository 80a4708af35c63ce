// libFuzzer harness: the bytes of a frozen graph, as the network engine finds
// it inside a model archive, through the graph reader: import, making every
// layer and choosing the output. A graph is either refused or comes back as a
// network with an output layer of its own.
#include "fuzzfiles.h"
#include "fuzzinput.h"
#include "Brevio/ttfutils.h"
#include "Brevio/tzarchive.h"
#include <google/protobuf/stubs/logging.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

// The build makes this from its password setting; the harness reads no archive.
QByteArray TzArchive::modelPassword()
{
    return QByteArray(vlfuzz::kModelPassword);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The importer and its protobuf log every damaged graph, as the reader does.
    vlfuzz::quietMessages();
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    google::protobuf::SetLogHandler(nullptr);
    cv::setNumThreads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray graph = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    std::string output;
    const std::unique_ptr<cv::dnn::Net> net = TtfUtils::readGraph(graph, output);
    if (net && (net->empty() || output.empty() || net->getLayerId(output) < 0))
        __builtin_trap();
    return 0;
}
