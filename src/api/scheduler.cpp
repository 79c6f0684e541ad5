#include "api/scheduler.h"

#include "api/timerscheduler.h"

namespace quorl {

Scheduler &Scheduler::system()
{
    static TimerScheduler scheduler;
    return scheduler;
}

} // namespace quorl
