#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QtGlobal>

#include "bus/BusHandOver.h"

class TBusLink;

// The reader of one bus link: a thread "Bus Verbinding" that takes the telegrams off the link and
// hands each one to the owner thread of the hand-over, waiting until it has been handled before it
// takes the next, and before it ends. An odd byte waits for its partner; what is left of a
// telegram when the link ends is dropped. Between telegrams it sleeps until bytes arrive, the
// link ends, or it is stopped or woken, so an idle link costs no wake-ups; a telegram that was the
// last one in is waited for in that same sleep, so a telegram that comes alone costs the reader
// one wake-up. A telegram handed over while the next is already in tells the hand-over that a
// burst is under way, and the reader waits for it at once.
//
// Everything public runs on the owner thread of the hand-over, which must outlive the reader.
// An exception on the reader's thread, afterPass's included, is traced and takes the link down;
// one from a handler on the owner thread is the hand-over's to trace.
// A reader runs once: start() it, stop() it, then join() it. The constructor throws
// std::system_error when it gets no event descriptor.
class BusReader
{
public:
    // Only telegram must be set.
    struct Handlers
    {
        // Owner thread, while the reader waits for it to return: one telegram off the link.
        std::function<void(quint8 lsb, quint8 msb)> telegram;
        // Reader thread, before the first pass and after every pass, a wake() included: a turn to
        // hand more work over before the next pass.
        std::function<void()> afterPass;
        // Owner thread, some time after the link ended under a reader that was not stopped.
        std::function<void()> linkEnded;
    };

    BusReader(std::shared_ptr<TBusLink> link, BusHandOver &handOver, Handlers handlers);
    // Stops the reader and waits for it wherever the caller stands, so a reader must not go
    // inside a hand-over it made.
    ~BusReader();

    Q_DISABLE_COPY(BusReader)

    void start();
    // Asks the reader to end after its current pass; a telegram it is handing over meanwhile is
    // still delivered. Returns at once.
    void stop();
    // Any thread: a reader waiting for bytes ends its pass, so afterPass runs soon.
    void wake();
    // Waits for the reader to end, running hand-overs meanwhile, and ends its thread; true once it
    // has. Inside a hand-over it does not wait, since the reader that made the hand-over waits for
    // the caller further up the stack: it is false then unless the reader has ended already, and
    // a later call, outside, finishes the job.
    bool join();

private:
    void run();
    // One pass of the reader loop; false once the link has ended.
    bool TcpThreadRun();
    // Takes what has arrived off the link without waiting; false on a failure of the link, which
    // it takes down.
    bool receive();
    std::size_t buffered() const { return m_input.size() - m_head; }

    const std::shared_ptr<TBusLink> m_link;
    BusHandOver &m_handOver;
    const Handlers m_handlers;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    // Woken by stop() and wake().
    const int m_wakeFd;
    // Waited on for the link's bytes and for m_wakeFd.
    int m_waitFd = -1;
    // Received bytes not delivered yet; reader thread only.
    std::vector<quint8> m_input;
    std::size_t m_head = 0;
    // The telegram handed over last, while it may not have returned yet; reader thread only.
    std::shared_ptr<BusHandOver::Call> m_handedOver;
    bool m_peerClosed = false;
    // The last pass ended a wait by taking what had arrived off the link.
    bool m_justReceived = false;
    std::thread m_thread;
};
