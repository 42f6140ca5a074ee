/*
 * Answers USB transfers as the scanner would, with simulated time, faults and recording. A
 * transfer takes the lock, asks the fault plan what should happen, is decoded and ends in finish,
 * which spends its time and logs it. Control writes set registers, and a write to the trigger
 * register starts a scan or a move. A buffer-access request fills access_, which later bulk
 * transfers use up. Motor and engine have no thread here: advance brings them up to the present
 * before their state matters. The lock is released during sleeps, so shared state must be checked
 * again after them.
 */
#include "virtual/Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "virtual/MotorTables.h"

namespace vscan {

namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kRequestMultiple = 0x04;
constexpr uint8_t kRequestSingle = 0x0C;
constexpr uint8_t kWriteRegisters = 0x83;
constexpr uint8_t kBufferAccess = 0x82;
constexpr uint8_t kAuxWrite = 0x8C;
constexpr uint8_t kReadRegisters = 0x8E;
constexpr uint8_t kReadMarker = 0x22;
constexpr uint8_t kAcknowledge = 0x55;
constexpr uint8_t kWrongAcknowledge = 0xAA;
constexpr uint8_t kLinkStatus = 0x55;
// 256 MiB. A transfer that would pass this total is still recorded, but without its data.
constexpr uint64_t kRecordedBytesLimit = 256ull << 20;  // data kept in transfer records

}  // namespace

// The clock is kept by reference, so it must outlive the device.
Device::Device(Clock& clock, const Physics& physics) : clock_(clock), renderer_(physics) {}

EngineContext Device::context() {
    return EngineContext{controller_, motor_, renderer_, faults_.dataNeverReady()};
}

// Call with the lock held. The running state is taken before the motor moves, because noteMotor
// can only see the end of a motion by comparing before and after.
void Device::advance(double nowMs) {
    const bool wasRunning = motor_.running();
    EngineContext ctx = context();
    motor_.advance(nowMs);
    engine_.advance(ctx, nowMs);
    noteMotor(wasRunning);
}

void Device::noteMotor(bool wasRunning) {
    // A stuck motor keeps reporting that it runs after its motion has ended.
    if (wasRunning && !motor_.running() && faults_.motorStuck()) {
        // Once set, this stays until setFaults clears it; later motions don't reset it.
        motorHeld_ = true;
    }
}

// Builds the status byte from the live models rather than from stored register 0x101. Callers run
// advance first, or the bits describe an earlier moment.
uint8_t Device::status() {
    uint8_t value = 0;
    // The held flag affects only what is reported. trigger looks at motor_.running(), so a held
    // motor still accepts a new move.
    if (motor_.running() || motorHeld_) {
        value |= regs::kStatusMotor;
    }
    if (renderer_.lampLit(controller_)) {
        value |= regs::kStatusLamp;
    }
    if (motor_.atHome()) {
        value |= regs::kStatusHome;
    }
    if (engine_.bytesWaiting() > 0) {
        value |= regs::kStatusData;
    }
    if (engine_.busy()) {
        value |= regs::kStatusBusy;
    }
    return value;
}

uint8_t Device::readRegister(uint16_t number) {
    number &= 0x1FF;
    if (number == regs::kStatus) {
        return status();
    }
    if (number >= regs::kBytesWaiting && number < regs::kBytesWaiting + 4) {
        const uint32_t waiting = engine_.bytesWaiting();
        // The most significant byte comes first. With 0x00012345 bytes waiting, 0x102 to 0x105
        // read 0x00, 0x01, 0x23 and 0x45.
        return static_cast<uint8_t>(waiting >> (8 * (3 - (number - regs::kBytesWaiting))));
    }
    return controller_.reg(number);
}

void Device::writeRegister(uint16_t number, uint8_t value, double nowMs) {
    // Taken before the write, because the engine stops only when the run bit goes from 1 to 0.
    // Writing 0 to an idle engine does nothing more than store the value.
    const bool wasRunning = controller_.bit(regs::kEngine, 0);
    controller_.setReg(number, value);
    // The write itself is the trigger; the value doesn't matter.
    if (number == regs::kTrigger) {
        trigger(nowMs);
    } else if (number == regs::kEngine && wasRunning && !(value & 1)) {
        // Stopping the engine may end the motion too, so a stuck motor must be noticed here as it
        // is in advance.
        const bool motorWasRunning = motor_.running();
        EngineContext ctx = context();
        engine_.stop(ctx, nowMs);
        noteMotor(motorWasRunning);
    }
}

void Device::trigger(double nowMs) {
    if (motor_.running() || engine_.running()) {
        return;  // busy: the trigger is ignored
    }
    // The run bit takes precedence: with it set, a trigger starts a scan even if the motion bit is
    // set as well. With neither bit set the trigger has no effect.
    if (controller_.bit(regs::kEngine, 0)) {
        EngineContext ctx = context();
        engine_.start(ctx, nowMs);
    } else if (controller_.bit(regs::kMotor, 4)) {
        startMove(nowMs);
    }
}

void Device::startMove(double nowMs) {
    std::vector<MotionPhase> phases = planMove(controller_);
    if (phases.empty()) {
        return;  // no timing: the motor cannot step
    }
    const int direction = controller_.bit(regs::kMotor, 2) ? -1 : 1;
    motor_.start(std::move(phases), direction, nowMs, controller_.bit(regs::kHomeStop, 2), false);
}

// Summarises a request so that the fault plan can judge it by the registers it touches. It changes
// nothing and checks less than the decoders do, so a request described here may still be stalled.
RequestInfo Device::describeControl(const SetupPacket& setup, const uint8_t* data) const {
    RequestInfo info;
    const bool in = setup.requestType & 0x80;
    info.kind = in ? RequestKind::ControlIn : RequestKind::ControlOut;
    const uint16_t bank = setup.value & 0x100;
    const uint8_t code = setup.value & 0xFF;
    if (in && code == kReadRegisters && (setup.index & 0xFF) == kReadMarker && setup.length > 1) {
        info.registerRead = true;
        // The bank supplies bit 8 and the index's high byte the rest. Value 0x18E, index 0x0122
        // and length 3 describe registers 0x101 and 0x102.
        info.firstRegister = static_cast<uint16_t>(bank | (setup.index >> 8));
        // The last byte of a register read is the acknowledge, so length bytes cover length - 1
        // registers.
        for (uint16_t i = 0; i + 1 < setup.length; ++i) {
            info.registers.push_back(static_cast<uint16_t>((info.firstRegister + i) & 0x1FF));
        }
    } else if (!in && code == kWriteRegisters && data) {
        info.registerWrite = true;
        for (uint16_t i = 0; i + 1 < setup.length; i += 2) {
            info.registers.push_back(static_cast<uint16_t>(bank | data[i]));
        }
        if (!info.registers.empty()) {
            info.firstRegister = info.registers.front();
        }
    }
    return info;
}

// The form of a request is checked on setup.length, but only length bytes are used, which is less
// after a Short fault. A buffer access cut from 8 to 4 bytes is therefore stalled, while a
// register write is carried out in part.
Status Device::controlOut(const SetupPacket& setup, const uint8_t* data, uint32_t length, double nowMs) {
    const uint16_t bank = setup.value & 0x100;
    switch (setup.value & 0xFF) {
        case kWriteRegisters:
            if (setup.index != 0 || (setup.length & 1) || (setup.value & ~0x1FF)) {
                return Status::Stall;
            }
            // Pairs of number and value take effect in order, so one request can set up a move and
            // start it: a trigger sees the registers written before it, but not those after it.
            for (uint32_t i = 0; i + 1 < length; i += 2) {
                writeRegister(static_cast<uint16_t>(bank | data[i]), data[i + 1], nowMs);
            }
            return Status::Ok;
        case kBufferAccess: {
            if (bank || setup.length != 8 || setup.index > 1 || length < 8) {
                return Status::Stall;
            }
            BufferAccess access;
            // Both values are little-endian: bytes 00 00 00 10 give 0x10000000. The top byte is
            // widened to unsigned first, since shifting it as an int could overflow.
            access.address = data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t{data[3]} << 24);
            access.remaining = data[4] | (data[5] << 8) | (data[6] << 16) | (uint32_t{data[7]} << 24);
            access.hostWrites = setup.index == 1;
            // A read that starts exactly at the block memory base means scan data from the engine,
            // not stored memory. It skips the range check, as its length is not tied to the memory
            // size.
            access.image = !access.hostWrites && access.address == kBlockMemoryBase;
            if (!access.image && !controller_.validRange(access.address, access.remaining)) {
                return Status::Stall;
            }
            access.pending = true;
            // A new access replaces an unfinished one. A stalled request leaves the old one in
            // place.
            access_ = access;
            return Status::Ok;
        }
        case kAuxWrite:
            if (bank || setup.length != 1 || setup.index > 0xFF || length < 1) {
                return Status::Stall;
            }
            controller_.setAux(static_cast<uint8_t>(setup.index), data[0]);
            return Status::Ok;
        default:
            return Status::Stall;
    }
}

Status Device::controlIn(const SetupPacket& setup, uint8_t* data, bool badAck, double nowMs) {
    (void)nowMs;
    if ((setup.value & 0xFF) != kReadRegisters || (setup.value & ~0x1FF)) {
        return Status::Stall;
    }
    // A one-byte read with index 0 asks for the link status. Other reads need the marker and at
    // least two bytes, one register and the acknowledge.
    if (setup.index == 0 && setup.length == 1 && !(setup.value & 0x100)) {
        data[0] = badAck ? kWrongAcknowledge : kLinkStatus;
        return Status::Ok;
    }
    if ((setup.index & 0xFF) != kReadMarker || setup.length < 2) {
        return Status::Stall;
    }
    const uint16_t first = static_cast<uint16_t>((setup.value & 0x100) | (setup.index >> 8));
    for (uint16_t i = 0; i + 1 < setup.length; ++i) {
        // Register numbers wrap from 0x1FF to 0x000.
        data[i] = readRegister(static_cast<uint16_t>((first + i) & 0x1FF));
    }
    // A BadAck fault changes only this last byte; the register values before it are still right.
    data[setup.length - 1] = badAck ? kWrongAcknowledge : kAcknowledge;
    return Status::Ok;
}

// Enters and returns with the lock held but gives it up while sleeping, so callers must be done
// with the shared state by then. The data pointer is the host's buffer and is read after the
// sleep.
Result Device::finish(Lock& lock, TransferKind kind, const SetupPacket* setup, const uint8_t* data,
                      uint32_t requested, Status status, uint32_t transferred, double startMs, double costMs,
                      bool unplugAfter) {
    // Set before the sleep, so that other threads see the device gone at once. The present
    // transfer keeps its own result.
    if (unplugAfter) {
        plugged_ = false;
    }
    lock.unlock();
    const double spent = clock_.nowMs() - startMs;
    // Only the rest of the cost is slept. If a transfer costs 5 ms and 2 ms have passed since
    // startMs, it sleeps 3 ms more.
    if (costMs > spent) {
        clock_.sleepMs(costMs - spent);
    }
    lock.lock();
    TransferRecord record{};
    record.kind = kind;
    if (setup) {
        record.setup = *setup;
    }
    record.status = status;
    record.requested = requested;
    record.transferred = transferred;
    record.timeMs = clock_.nowMs();
    const bool keepData = recording_ && recordedBytes_ + transferred <= kRecordedBytesLimit;
    // An active capture needs the bytes even when recording is off or over its limit. They are
    // dropped again after capture_.write if the record may not keep them.
    if ((keepData || capture_.active()) && data && transferred) {
        record.data.assign(data, data + transferred);
    }
    capture_.write(record, startMs);
    if (recording_) {
        if (!keepData) {
            record.data.clear();
        }
        recordedBytes_ += record.data.size();
        records_.push_back(std::move(record));
    }
    return Result{status, transferred};
}

// Ends a transfer that the fault plan turned down before it was decoded. Registers and the pending
// access are untouched, so the host can repeat it. Actions other than Stall and Timeout become
// Error.
Result Device::refuse(Lock& lock, TransferKind kind, const SetupPacket* setup, uint32_t requested,
                      FaultAction action, double startMs, uint32_t timeoutMs) {
    Status status = Status::Error;
    double costMs = timing_.controlMs();
    if (action == FaultAction::Stall) {
        status = Status::Stall;
    } else if (action == FaultAction::Timeout) {
        status = Status::Timeout;
        costMs = timeoutMs;  // nothing answers: the host gives up at its limit
    }
    return finish(lock, kind, setup, nullptr, requested, status, 0, startMs, costMs, false);
}

Result Device::control(const SetupPacket& setup, uint8_t* data, uint32_t timeoutMs) {
    Lock lock(lock_);
    const double startMs = clock_.nowMs();
    const bool in = setup.requestType & 0x80;
    const TransferKind kind = in ? TransferKind::ControlIn : TransferKind::ControlOut;
    if (!plugged_) {
        return finish(lock, kind, &setup, nullptr, setup.length, Status::NoDevice, 0, startMs, 0, false);
    }
    advance(startMs);
    bool unplugAfter = false;
    // For a read the host's buffer holds nothing useful yet, so it isn't passed on.
    const FaultAction action = faults_.onRequest(describeControl(setup, in ? nullptr : data), &unplugAfter);
    if (action == FaultAction::Fail || action == FaultAction::Stall || action == FaultAction::Timeout) {
        return refuse(lock, kind, &setup, setup.length, action, startMs, timeoutMs);
    }
    const uint8_t expectedType = in ? kVendorIn : kVendorOut;
    // Transfers of two or more bytes use request 0x04, single bytes 0x0C.
    const uint8_t expectedRequest = setup.length > 1 ? kRequestMultiple : kRequestSingle;
    Status status = Status::Stall;
    uint32_t moved = 0;
    // What fails here keeps the Stall set above. Ruling out zero length and null data also lets
    // controlIn write its last byte at setup.length - 1.
    if (setup.requestType == expectedType && setup.request == expectedRequest && setup.length > 0 && data) {
        if (in) {
            status = controlIn(setup, data, action == FaultAction::BadAck, startMs);
            moved = status == Status::Ok ? setup.length : 0;
            if (status == Status::Ok && action == FaultAction::Short) {
                // The buffer is filled whole, but only half is reported: 4 bytes for a length of
                // 9, so the acknowledge isn't counted.
                moved = setup.length / 2;
            }
        } else {
            // A short write reaches the device only in part.
            uint32_t length = setup.length;
            if (action == FaultAction::Short) {
                // Rounded down to an even count, so that register pairs stay whole. A length of 6
                // is halved to 3, then becomes 2: one register is written.
                length = (length / 2) & ~1u;
            }
            status = controlOut(setup, data, length, startMs);
            moved = status == Status::Ok ? length : 0;
        }
    }
    return finish(lock, kind, &setup, data, setup.length, status, moved, startMs, timing_.controlMs(),
                  unplugAfter);
}

// Moves host data to the address set by an earlier buffer-access request. One access may be spread
// over several bulk transfers.
Result Device::bulkOut(const uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    Lock lock(lock_);
    const double startMs = clock_.nowMs();
    if (!plugged_) {
        return finish(lock, TransferKind::BulkOut, nullptr, nullptr, length, Status::NoDevice, 0, startMs, 0,
                      false);
    }
    advance(startMs);
    RequestInfo info;
    info.kind = RequestKind::BulkOut;
    bool unplugAfter = false;
    const FaultAction action = faults_.onRequest(info, &unplugAfter);
    if (action == FaultAction::Fail || action == FaultAction::Stall || action == FaultAction::Timeout) {
        return refuse(lock, TransferKind::BulkOut, nullptr, length, action, startMs, timeoutMs);
    }
    if (!access_.pending || !access_.hostWrites) {
        return finish(lock, TransferKind::BulkOut, nullptr, nullptr, length, Status::Stall, 0, startMs,
                      timing_.controlMs(), unplugAfter);
    }
    // Bytes beyond the access are ignored, not refused: with 100 remaining, a transfer of 512
    // moves 100 and returns Ok.
    uint32_t moved = std::min(length, access_.remaining);
    if (action == FaultAction::Short) {
        moved = std::min(moved, length / 2);
    }
    controller_.writeMemory(access_.address, data, moved);
    // Address and count move on together, so the next transfer continues where this one ended.
    access_.address += moved;
    access_.remaining -= moved;
    if (access_.remaining == 0) {
        access_.pending = false;
    }
    return finish(lock, TransferKind::BulkOut, nullptr, data, length, Status::Ok, moved, startMs,
                  timing_.bulkMs(moved), unplugAfter);
}

Result Device::bulkIn(uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    Lock lock(lock_);
    const double startMs = clock_.nowMs();
    if (!plugged_) {
        return finish(lock, TransferKind::BulkIn, nullptr, nullptr, length, Status::NoDevice, 0, startMs, 0,
                      false);
    }
    advance(startMs);
    RequestInfo info;
    info.kind = RequestKind::BulkIn;
    bool unplugAfter = false;
    const FaultAction action = faults_.onRequest(info, &unplugAfter);
    if (action == FaultAction::Fail || action == FaultAction::Stall || action == FaultAction::Timeout) {
        return refuse(lock, TransferKind::BulkIn, nullptr, length, action, startMs, timeoutMs);
    }
    // Counted from the start of the call, so the waits below share one limit.
    const double deadline = startMs + timeoutMs;
    if (!access_.pending || access_.hostWrites) {
        // Nothing to send: the device answers every poll with NAK until the host gives up.
        return finish(lock, TransferKind::BulkIn, nullptr, nullptr, length, Status::Timeout, 0, startMs,
                      timeoutMs, unplugAfter);
    }
    uint32_t want = std::min(length, access_.remaining);
    if (action == FaultAction::Short) {
        want = std::min(want, length / 2);
    }
    uint32_t got = 0;
    Status status = Status::Ok;
    // Stored memory is there at once. Scan data must be waited for, because its lines come as the
    // simulated time passes.
    if (!access_.image) {
        for (; got < want; ++got) {
            data[got] = controller_.memoryByte(access_.address + got);
        }
        access_.address += got;
    } else {
        // Lines due by the deadline on the device's own time come, however long the host's
        // computer takes to make them; only data that would come later ends in a timeout.
        while (true) {
            const double now = clock_.nowMs();
            // Taken before the engine runs, to tell below whether this pass took any lines.
            const uint32_t linesBefore = engine_.linesTaken();
            advance(now);
            // New bytes go after those already read, so one transfer can gather several lines.
            got += engine_.read(data + got, want - got, now);
            if (got >= want || !plugged_) {
                break;
            }
            EngineContext ctx = context();
            const double next = engine_.nextLineMs(ctx);
            // More is already due and this pass made progress, so go round again without sleeping
            // or looking at the deadline. Without the progress test the loop could spin on a line
            // that never comes.
            if (next <= now && engine_.linesTaken() != linesBefore) {
                continue;
            }
            if (now >= deadline) {
                status = Status::Timeout;
                break;
            }
            lock.unlock();
            clock_.sleepMs(std::clamp(std::min(next, deadline) - now, 0.001, 50.0));
            lock.lock();
        }
    }
    // Bytes received before a timeout count as delivered. The access stays pending for the rest,
    // so the next bulk read carries on from there.
    access_.remaining -= got;
    if (access_.remaining == 0) {
        access_.pending = false;
    }
    // A timed-out read has already waited until its deadline, so no transfer time is added.
    const double cost = status == Status::Timeout ? 0 : timing_.bulkMs(got);
    return finish(lock, TransferKind::BulkIn, nullptr, data, length, status, got, startMs, cost, unplugAfter);
}

// Waits for a button press and returns one code per transfer, oldest first. It doesn't advance the
// motor or engine, as the button queue doesn't depend on them.
Result Device::interruptIn(uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    Lock lock(lock_);
    const double startMs = clock_.nowMs();
    if (!plugged_) {
        return finish(lock, TransferKind::InterruptIn, nullptr, nullptr, length, Status::NoDevice, 0, startMs,
                      0, false);
    }
    RequestInfo info;
    info.kind = RequestKind::InterruptIn;
    bool unplugAfter = false;
    const FaultAction action = faults_.onRequest(info, &unplugAfter);
    if (action == FaultAction::Fail || action == FaultAction::Stall || action == FaultAction::Timeout) {
        return refuse(lock, TransferKind::InterruptIn, nullptr, length, action, startMs, timeoutMs);
    }
    const double deadline = startMs + timeoutMs;
    while (buttons_.empty() && plugged_) {
        const double now = clock_.nowMs();
        if (now >= deadline) {
            return finish(lock, TransferKind::InterruptIn, nullptr, nullptr, length, Status::Timeout, 0,
                          startMs, 0, unplugAfter);
        }
        lock.unlock();
        // Sleeps without the lock, so that pressButton can get in. A press is noticed after about
        // 1 ms at most.
        clock_.sleepMs(std::min(1.0, deadline - now));
        lock.lock();
    }
    // The loop also ends when the device is unplugged during the wait, even if a button is queued.
    if (!plugged_) {
        return finish(lock, TransferKind::InterruptIn, nullptr, nullptr, length, Status::NoDevice, 0, startMs,
                      0, false);
    }
    uint32_t moved = 0;
    // A Short fault or a zero length returns Ok with no bytes and leaves the code queued for the
    // next transfer.
    if (length > 0 && action != FaultAction::Short) {
        data[0] = buttons_.front();
        buttons_.pop_front();
        moved = 1;
    }
    return finish(lock, TransferKind::InterruptIn, nullptr, data, length, Status::Ok, moved, startMs,
                  timing_.controlMs(), unplugAfter);
}

// ---- Inspection ----------------------------------------------------------------------------

bool Device::plugged() const {
    std::lock_guard guard(lock_);
    return plugged_;
}

uint32_t Device::plugCount() const {
    std::lock_guard guard(lock_);
    return plugCount_;
}

std::vector<TransferRecord> Device::transfers() const {
    std::lock_guard guard(lock_);
    // Returns a copy, data included, which later transfers don't change.
    return records_;
}

void Device::clearTransfers() {
    std::lock_guard guard(lock_);
    records_.clear();
    // Resetting the total lets new records keep their data again.
    recordedBytes_ = 0;
}

void Device::setRecording(bool on) {
    std::lock_guard guard(lock_);
    recording_ = on;
}

uint8_t Device::reg(uint16_t number) {
    std::lock_guard guard(lock_);
    // Brings the status registers up to date. Unlike a USB read, this one passes no fault plan and
    // leaves no record.
    advance(clock_.nowMs());
    return readRegister(number);
}

uint16_t Device::afeReg(unsigned number) const {
    std::lock_guard guard(lock_);
    return controller_.afe(number);
}

uint8_t Device::auxReg(uint8_t number) const {
    std::lock_guard guard(lock_);
    return controller_.aux(number);
}

std::vector<uint8_t> Device::memory(uint32_t address, uint32_t length) const {
    std::lock_guard guard(lock_);
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i) {
        // Addresses outside the stored memory give 0 here, where a buffer-access request would be
        // stalled.
        out[i] = controller_.memoryByte(address + i);
    }
    return out;
}

bool Device::setFaults(std::string_view plan, std::string* error) {
    std::lock_guard guard(lock_);
    const double now = clock_.nowMs();
    // Time up to now runs under the old plan before the new one replaces it.
    advance(now);
    const bool ok = faults_.parse(plan, error);
    if (!faults_.motorStuck()) {
        motorHeld_ = false;
    }
    // A plan of only blanks and semicolons, or one that fails to parse, clears the faults and
    // plugs the device back in. Any other plan leaves an unplugged device unplugged. plugCount_
    // rises only on a real return, not when the device was present already.
    if (plan.find_first_not_of(" \t\r\n;") == std::string_view::npos || !ok) {
        faults_.clear();
        motorHeld_ = false;
        if (!plugged_) {
            plugged_ = true;
            ++plugCount_;
        }
    }
    // Lines held back by a never-ready fault come from now on.
    EngineContext ctx = context();
    engine_.advance(ctx, now);
    return ok;
}

void Device::pressButton(uint8_t code) {
    std::lock_guard guard(lock_);
    // Codes queue up even with no interrupt read waiting, and each press is kept.
    buttons_.push_back(code);
}

int Device::carriageSteps() {
    std::lock_guard guard(lock_);
    advance(clock_.nowMs());
    // Rounded to the nearest full step, as the carriage can stand between two.
    return static_cast<int>(std::lround(motor_.position()));
}

void Device::setCarriageSteps(int fullSteps) {
    std::lock_guard guard(lock_);
    motor_.setPosition(fullSteps);
}

bool Device::lampOn() {
    std::lock_guard guard(lock_);
    // Needs no advance, because the answer is worked out from the registers.
    return renderer_.lampLit(controller_);
}

bool Device::motorRunning() {
    std::lock_guard guard(lock_);
    advance(clock_.nowMs());
    // The same test as the motor bit in status, so a stuck motor counts as running.
    return motor_.running() || motorHeld_;
}

void Device::setDocument(std::shared_ptr<const Document> document) {
    std::lock_guard guard(lock_);
    renderer_.setDocument(std::move(document));
}

void Device::setPhysics(const Physics& physics) {
    std::lock_guard guard(lock_);
    renderer_.setPhysics(physics);
}

Physics Device::physics() const {
    std::lock_guard guard(lock_);
    return renderer_.physics();
}

void Device::setBandwidthLimit(bool on) {
    std::lock_guard guard(lock_);
    timing_.setEnabled(on);
}

bool Device::startCapture(const std::string& path) {
    std::lock_guard guard(lock_);
    // The capture gets its start from the same clock that stamps the transfers.
    return capture_.start(path, clock_.nowMs());
}

void Device::stopCapture() {
    std::lock_guard guard(lock_);
    capture_.stop();
}

}  // namespace vscan
