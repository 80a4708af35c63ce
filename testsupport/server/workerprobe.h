#pragma once
#include "server/serverscene.h"
#include "corvane/timpserver.h"
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

namespace vltest {

// What a test's worker saw on the processing thread, read by the test on the
// GUI thread: Notes is the test's own record (default-constructed empty),
// written and read under mutex.
template <typename Notes>
struct WorkerProbe : Notes
{
    QMutex mutex;

    // Starts a new record. While the server runs this happens on the processing
    // thread, where GPU images the record holds can be released.
    void clear()
    {
        auto reset = [this] {
            QMutexLocker locker(&mutex);
            static_cast<Notes&>(*this) = Notes();
        };
        if (TImpServer::impThread())
            ServerScene::onThread(reset);
        else
            reset();
    }
};

}
