/*
 * Moves the threads to join out of the locked list first, then joins them after the lock is
 * released.
 */
#include "util/threads.h"

namespace util {

void OwnedThreads::join_finished() {
    std::list<Owned> finished;
    {
        auto threads = threads_.lock();
        for (auto it = threads->begin(); it != threads->end();) {
            // Taken before splicing, since the splice moves it into finished.
            auto next = std::next(it);
            if (it->done->load()) finished.splice(finished.end(), *threads, it);
            it = next;
        }
    }
    for (auto& owned : finished) owned.thread.join();
}

std::size_t OwnedThreads::join_all() {
    std::list<Owned> all;
    threads_.lock()->swap(all);
    for (auto& owned : all) owned.thread.join();
    return all.size();
}

}  // namespace util
