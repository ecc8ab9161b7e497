#include "runtime/EngineThread.h"

#include <QMetaObject>

namespace velkor {

EngineThread::EngineThread() : m_context(std::make_unique<QObject>())
{
    m_thread.setObjectName(QStringLiteral("engine"));
    m_context->moveToThread(&m_thread);
}

EngineThread::~EngineThread()
{
    stop();
    // The context belongs to the stopped thread; deleting it here is safe once the loop has ended.
    m_context.reset();
}

void EngineThread::start() { m_thread.start(); }

void EngineThread::stop()
{
    if (!m_thread.isRunning())
        return;
    m_thread.quit();
    m_thread.wait();
}

void EngineThread::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(fn), Qt::QueuedConnection);
}

void EngineThread::runSync(const std::function<void()>& fn)
{
    QMetaObject::invokeMethod(m_context.get(), fn, Qt::BlockingQueuedConnection);
}

bool EngineThread::isCurrent() const { return QThread::currentThread() == &m_thread; }

} // namespace velkor
