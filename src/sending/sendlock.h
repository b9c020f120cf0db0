#pragma once

// The window's send lock. It exists from the window's initial state until the
// window closes, and a send holds it for the whole of one send, including the time
// it waits for the device. Every send runs on
// the user-interface thread, so holding it is a flag and never waits: a send that
// finds it freed (the window has closed) or already held does not run.
class SendLock {
public:
    // A held lock, given back when it goes. Empty when the lock could not be taken.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold &&other) noexcept : m_lock(other.m_lock) { other.m_lock = nullptr; }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        Hold &operator=(Hold &&other) noexcept
        {
            if (this != &other) {
                release();
                m_lock = other.m_lock;
                other.m_lock = nullptr;
            }
            return *this;
        }
        ~Hold() { release(); }
        void release()
        {
            if (m_lock)
                m_lock->m_held = false;
            m_lock = nullptr;
        }
        explicit operator bool() const { return m_lock != nullptr; }

    private:
        friend class SendLock;
        explicit Hold(SendLock *lock) : m_lock(lock) { lock->m_held = true; }
        SendLock *m_lock = nullptr;
    };

    void create() { m_exists = true; }
    // After this no send runs; a send under way keeps its hold until it ends.
    void free() { m_exists = false; }
    bool exists() const { return m_exists; }
    bool held() const { return m_held; }

    Hold take() { return m_exists && !m_held ? Hold(this) : Hold(); }

private:
    bool m_exists = false;
    bool m_held = false;
};
