#pragma once

#include "util/KSTOperation.h"

#include <functional>

// An operation that runs one function, on the thread that runs the operation.
class KSTBlockOperation final : public KSTOperation
{
    Q_OBJECT

public:
    explicit KSTBlockOperation(std::function<void()> block);

protected:
    void main() override;

private:
    std::function<void()> m_block;
};
