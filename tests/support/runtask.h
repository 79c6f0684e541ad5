#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quorl::test {

struct TaskTimeout : std::runtime_error
{
    TaskTimeout()
        : std::runtime_error("task did not finish before its deadline")
    {
    }
};

namespace detail {

template<typename T> struct TaskOutcome
{
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

// Parameters live in the coroutine frame, so the frame stays valid even when the caller gave up
// waiting and returned.
template<typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}

} // namespace detail

// Drives `task` to completion on a local event loop and returns its value or rethrows its
// exception; throws TaskTimeout when the deadline passes first. (QCoro::waitFor hangs on throw.)
template<typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    QEventLoop loop;
    outcome->loop = &loop;
    detail::collect(std::move(task), outcome);
    if (!outcome->done) {
        QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
        loop.exec();
    }
    outcome->loop = nullptr;
    if (!outcome->done)
        throw TaskTimeout();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

// Runs the event loop until `condition` holds or the deadline passes; returns whether it held.
// The condition is not asked again once it held: what it looks at may have changed since.
template<typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    if (condition())
        return true;
    bool held = false;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            held = true;
            loop.quit();
        }
    });
    poll.start(5);
    QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
    loop.exec();
    return held || condition();
}

} // namespace quorl::test
