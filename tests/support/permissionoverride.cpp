/*
 * Takes two capabilities out of the calling thread's effective set and puts the saved sets back on
 * destruction.
 */
#include "support/permissionoverride.h"

#include <sys/syscall.h>
#include <unistd.h>

WithoutPermissionOverride::WithoutPermissionOverride()
{
    m_kept = ::syscall(SYS_capget, &m_header, m_saved) == 0;
    if (!m_kept)
        return;
    __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
    // The permitted bits stay, which lets the destructor raise the effective ones again.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    m_kept = ::syscall(SYS_capset, &m_header, lowered) == 0;
}

WithoutPermissionOverride::~WithoutPermissionOverride()
{
    if (m_kept)
        ::syscall(SYS_capset, &m_header, m_saved);
}
