// A joinable POSIX thread that runs one virtual Run(), and the variant that runs one member
// function of an object (the transport's socket, data and connect threads).
// A thread started while virtual time is installed (port/PortSimTime.h) takes part in it from
// the Start call until its body ends, like a CPortThread.
#pragma once

#include <pthread.h>

struct PortSimPart;

class CThread {
 public:
  CThread() = default;
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  virtual int Run() = 0;

  // 0 on success, else the error number of thread creation.
  int Start();
  // Joins the thread when one was started (the time argument is ignored); returns 1. In virtual
  // time the joiner counts as busy meanwhile: join only a thread told to end, which then runs
  // to its end without waiting on the clock.
  int Wait(unsigned ms = 0xFFFFFFFFu);
  bool IsStarted() const { return m_bStarted; }

 private:
  static void* ThreadFunction(void* self);

  pthread_t m_hThread{};
  bool m_bStarted = false;
  // Virtual time: the record of the thread being started, handed to it (the thread ends it).
  PortSimPart* m_pSim = nullptr;
};

template <class T>
class CCustCallThread : public CThread {
 public:
  using Member = void (T::*)();

  ~CCustCallThread() override { Wait(); }

  // Waits for any earlier run, then runs obj->*member on a new thread.
  int StartEx(T* obj, Member member) {
    Wait();
    m_pObj = obj;
    m_pMember = member;
    return Start();
  }

  int Run() override {
    if (m_pObj && m_pMember) (m_pObj->*m_pMember)();
    return 0;
  }

 private:
  T* m_pObj = nullptr;
  Member m_pMember = nullptr;
};
