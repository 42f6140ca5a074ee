/*
 * Gives callers a stable face over the Device, which does the work and holds the state. Calls pass
 * straight through to it, apart from the fixed USB identity and the choice of document. Documents
 * are made or loaded here and then handed to the device, which starts out with the test chart.
 */
#include "virtual/Scanner.h"

#include "virtual/Device.h"

namespace vscan {

namespace {

constexpr uint16_t kVendorId = 0x2E5A;
constexpr uint16_t kProductId = 0xD011;
constexpr uint16_t kDeviceRelease = 0x0100;

}  // namespace

// The physics must be given to the device at construction, but can be replaced later through
// setPhysics.
Scanner::Scanner(Clock& clock, Physics physics) : device_(std::make_unique<Device>(clock, physics)) {
    device_->setDocument(makeTestChart());
}

// Defined here because unique_ptr needs the complete Device type to destroy it, and the header
// only declares it.
Scanner::~Scanner() = default;

// The identity values are constants that do not involve the device, so they read the same while it
// is unplugged.
uint16_t Scanner::vendorId() const {
    return kVendorId;
}
uint16_t Scanner::productId() const {
    return kProductId;
}
uint16_t Scanner::bcdDevice() const {
    return kDeviceRelease;
}

// The transfer calls hand over the caller's buffer and timeout unchanged, and the device's status
// and byte count come back as they are.
Result Scanner::control(const SetupPacket& setup, uint8_t* data, uint32_t timeoutMs) {
    return device_->control(setup, data, timeoutMs);
}
Result Scanner::bulkOut(const uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    return device_->bulkOut(data, length, timeoutMs);
}
Result Scanner::bulkIn(uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    return device_->bulkIn(data, length, timeoutMs);
}
Result Scanner::interruptIn(uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    return device_->interruptIn(data, length, timeoutMs);
}
bool Scanner::plugged() const {
    return device_->plugged();
}
uint32_t Scanner::plugCount() const {
    return device_->plugCount();
}

// Returned by value, so the caller's list survives a later clearTransfers().
std::vector<TransferRecord> Scanner::transfers() const {
    return device_->transfers();
}
void Scanner::clearTransfers() {
    device_->clearTransfers();
}
void Scanner::setRecording(bool on) {
    device_->setRecording(on);
}
uint8_t Scanner::reg(uint16_t number) const {
    return device_->reg(number);
}
uint16_t Scanner::afeReg(unsigned number) const {
    return device_->afeReg(number);
}
uint8_t Scanner::auxReg(uint8_t number) const {
    return device_->auxReg(number);
}
std::vector<uint8_t> Scanner::memory(uint32_t address, uint32_t length) const {
    return device_->memory(address, length);
}
bool Scanner::setFaults(std::string_view plan, std::string* error) {
    return device_->setFaults(plan, error);
}
void Scanner::pressButton(uint8_t code) {
    device_->pressButton(code);
}
int Scanner::carriageSteps() const {
    return device_->carriageSteps();
}
void Scanner::setCarriageSteps(int fullSteps) {
    device_->setCarriageSteps(fullSteps);
}
bool Scanner::lampOn() const {
    return device_->lampOn();
}
bool Scanner::motorRunning() const {
    return device_->motorRunning();
}
void Scanner::useTestChart() {
    device_->setDocument(makeTestChart());
}

// The new image is decoded before the device is touched, so a failed load returns false and leaves
// the current document in place. The reason is not reported, because no error string is passed to
// the loader.
bool Scanner::loadDocument(const std::string& pngPath, double widthMm, double heightMm) {
    std::shared_ptr<const Document> document = loadPngDocument(pngPath, widthMm, heightMm, nullptr);
    if (!document) {
        return false;
    }
    device_->setDocument(std::move(document));
    return true;
}

// A null document stands for an empty glass.
void Scanner::clearDocument() {
    device_->setDocument(nullptr);
}
void Scanner::setPhysics(const Physics& physics) {
    device_->setPhysics(physics);
}
// Returns a copy; changes to it take effect only when passed to setPhysics.
Physics Scanner::physics() const {
    return device_->physics();
}
void Scanner::setBandwidthLimit(bool on) {
    device_->setBandwidthLimit(on);
}
bool Scanner::startCapture(const std::string& pcapPath) {
    return device_->startCapture(pcapPath);
}
void Scanner::stopCapture() {
    device_->stopCapture();
}

}  // namespace vscan
