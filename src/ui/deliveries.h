#pragma once

#include <QMetaObject>
#include <QObject>

#include <type_traits>
#include <utility>

namespace quorl {

// How the window controllers watch the state object: each assignment of a property reaches them
// one turn of the event loop later (also when the value did not change), is kept as the latest
// value, and then the controller renders from all the latest values it keeps. Nothing arrives
// once the receiver is gone.
namespace Deliveries {

// Keeps each value `signal` of `source` announces in `latest`, then runs `then`.
template<typename Source, typename Value, typename Receiver, typename Then>
void keep(Source &source, void (Source::*signal)(Value), Receiver *receiver,
          std::decay_t<Value> &latest, Then then)
{
    QObject::connect(
        &source, signal, receiver,
        [&latest, then = std::move(then)](Value value) {
            latest = value;
            then();
        },
        Qt::QueuedConnection);
}

// Runs `first` one turn of the event loop from now, unless the receiver is gone by then.
template<typename Receiver, typename First> void soon(Receiver *receiver, First first)
{
    QMetaObject::invokeMethod(receiver, std::move(first), Qt::QueuedConnection);
}

} // namespace Deliveries

} // namespace quorl
