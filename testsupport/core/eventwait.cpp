/*
 * Alternates a condition check with short rounds of event processing; done() comes before the
 * deadline, so ms 0 still checks once.
 */
#include "core/eventwait.h"
#include <QCoreApplication>
#include <QDeadlineTimer>

bool vltest::waitUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
