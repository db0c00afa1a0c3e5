/*
 * Runs the stored callable as the operation's work; an empty callable does nothing.
 */
#include "util/KSTBlockOperation.h"

KSTBlockOperation::KSTBlockOperation(std::function<void()> block)
    : m_block(std::move(block))
{
}

void KSTBlockOperation::main()
{
    if (m_block)
        m_block();
}
