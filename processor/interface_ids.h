// Identifiers of the interfaces of the whole system, in one place so that a
// new identifier can be checked against the others. Each interface's own
// declaration uses the constant named here.
#pragma once

#include <cstdint>

namespace Processor::IID {

// Core runtime, scripts, batches and verbs.
constexpr uint32_t Interface = 0x00000000;
// IfaceCreator derives from IfaceContainer and names it in its declaration, so the two numbers
// must stay distinct for a lookup to tell a creator from a plain container.
constexpr uint32_t IfaceContainer = 0xa0122e10;
constexpr uint32_t Browser = 0xa3580210;
constexpr uint32_t TaskBrowser = 0xa311da10;
// Differs from TaskBrowser in the first hex digit only (9 against a), so a shortened or masked
// comparison would confuse a list with its items.
constexpr uint32_t TaskBrowserItem = 0x9311da10;
constexpr uint32_t BrowserItem = 0x9e7b2e10;
constexpr uint32_t TextInterface = 0xada3da10;
constexpr uint32_t IconInterface = 0x98d0ae10;
constexpr uint32_t ColorInterface = 0xa0e68610;
constexpr uint32_t Messenger = 0xa058be10;
constexpr uint32_t Listener = 0xad15ba10;
constexpr uint32_t ListenPool = 0x9b25ba10;
constexpr uint32_t IfaceSubFactory = 0xa2320c89;
constexpr uint32_t IfaceCreator = 0xa0db05e6;
constexpr uint32_t Progress = 0xa2584a10;
constexpr uint32_t ProgressHandler = 0x9cc50610;
constexpr uint32_t ProgressCommit = 0xa0a78610;
constexpr uint32_t Commit = 0xacf68610;
constexpr uint32_t RebootHandler = 0xa0a680f2;
// Listener is declared on top of Serializer, and ListenPool on top of Listener. The three numbers
// have no such relation: nothing about the inheritance can be read from the values.
constexpr uint32_t Serializer = 0x9d03c610;
constexpr uint32_t Operation = 0xad093610;
constexpr uint32_t OperationContext = 0xb560b610;
// Batch and BatchStage share one identifier: a query through the typed
// helpers (QueryFrom, AutoRef::Query) still finds the right interface because
// it also names the meta-class it wants.
constexpr uint32_t Batch = 0x95618210;
// Written out again instead of being defined as Batch, so changing one of the two values leaves
// the other as it was. A lookup by number alone cannot tell the two interfaces apart.
constexpr uint32_t BatchStage = 0x95618210;
constexpr uint32_t BatchStatement = 0x9f688210;
constexpr uint32_t BatchCommand = 0x8cf08210;
constexpr uint32_t BatchDummyInterface = 0xb6fb9a10;
constexpr uint32_t SpawnOperation = 0x96da8e53;
// Shares its low 24 bits with SpawnOperation, and SpawnOperationCallback shares the low 20 bits
// with both. Only the whole 32-bit value identifies an interface.
constexpr uint32_t SpawnOperationImpl = 0xa4da8e53;
constexpr uint32_t SpawnOperationCallback = 0x801a8e53;
constexpr uint32_t VerbProcessor = 0xa50a0610;
constexpr uint32_t Member = 0xa0f3bde6;
// The low 24 bits equal those of Member; the top byte alone (9c against a0) separates a list from
// one of its elements.
constexpr uint32_t MemberList = 0x9cf3bde6;
constexpr uint32_t MemberListInfo = 0x88b73de6;
constexpr uint32_t Method = 0x8d63bde6;
constexpr uint32_t MethodInfo = 0x966b3de6;
constexpr uint32_t Parameter = 0x9f01c9e6;
constexpr uint32_t ParameterInfo = 0x96f849e6;
constexpr uint32_t ParametrizedMember = 0x80f1c9e6;
constexpr uint32_t ValueMember = 0x9b0849e6;
// Asked by the variant of an object that can turn itself into a value.
constexpr uint32_t ValueConvert = 0xa8c08c89;

// Other subsystems.
constexpr uint32_t AbstractProxyInterface = 0x96b84801;
// One bit away from Commit: a4f68610 against acf68610. A mistyped digit here can therefore produce
// another valid identifier instead of an unknown one.
constexpr uint32_t Compare = 0xa4f68610;
constexpr uint32_t CompareTree = 0xa4f0da10;
constexpr uint32_t Credential = 0x8c780610;
constexpr uint32_t FileDevice = 0xa8731210;
constexpr uint32_t FileHolder = 0xa0a71210;
constexpr uint32_t FileHolderImplBase = 0xa2071210;
constexpr uint32_t FileHolderImplIBase = 0x96071210;
constexpr uint32_t FileHolderImplOBase = 0x9a071210;
// The low 24 bits, 071210, also occur in the three FileHolderImpl constants, so compare the top
// byte when checking a new file identifier.
constexpr uint32_t FileRead = 0x8d071210;
constexpr uint32_t FileSelection = 0x9d171210;
constexpr uint32_t FileWrite = 0xa1571210;
constexpr uint32_t FolderRead = 0x8d081210;
constexpr uint32_t FolderReadWrite = 0xab081210;
constexpr uint32_t FolderWrite = 0xa1581210;
constexpr uint32_t RegKey = 0xb674c210;
constexpr uint32_t RegValue = 0x8ee1d210;
constexpr uint32_t TypedRegValue = 0x9d4dda10;
// FileRegKey and RegKey differ in the last byte only (06 against 10), and so do FileRegValue and
// RegValue. Code that handles both kinds must use the exact constant.
constexpr uint32_t FileRegKey = 0xb674c206;
constexpr uint32_t FileRegValue = 0x8ee1d206;

constexpr uint32_t DaArchive = 0xa8a0c064;
constexpr uint32_t DaArchiveOperation = 0xa4d1ac64;
constexpr uint32_t DaArchivePit = 0xa365c864;
constexpr uint32_t DaBackup = 0xa4918064;
constexpr uint32_t DaBackupPlace = 0x9d248210;
constexpr uint32_t DaBrowserItem = 0x9f658064;
constexpr uint32_t DaCallback = 0x92070464;
constexpr uint32_t DaCallbackHandler = 0xa0a00464;
constexpr uint32_t DaCheckArchive = 0x92750464;
// Commit and DaCommit agree in their upper 20 bits and differ in the last three digits, 610
// against 464. Operation and DaOperation form the same kind of pair.
constexpr uint32_t DaCommit = 0xacf68464;
constexpr uint32_t DaComputer = 0xa1278464;
constexpr uint32_t DaCreate = 0xac780464;
constexpr uint32_t DaCreateServicePartition = 0xa5c41c64;
constexpr uint32_t DaDecrease = 0xa5c41864;
// This value and the two before it differ in one hex digit: 1c64, 1864 and 1464 at the end.
constexpr uint32_t DaSizeOperation = 0xa5c41464;
constexpr uint32_t DaNativeBatch = 0x941b0064;
constexpr uint32_t DaDisk = 0x93159864;
constexpr uint32_t DaDiskSpace = 0xa3289864;
constexpr uint32_t DaFreeSpace = 0xa3289064;
constexpr uint32_t DaHolder = 0xa0672864;
constexpr uint32_t DaImageArchive = 0x8301ac64;
constexpr uint32_t DaMBR = 0xa1003c64;
constexpr uint32_t DaOperation = 0xad093464;
constexpr uint32_t DaPartition = 0x99684864;
// Does not end in 64 as most of its neighbours do, and DaBackupPlace ends in 8210 like Batch. The
// ending is therefore no test for the group an identifier belongs to.
constexpr uint32_t DaPitRegular = 0x8a785970;
constexpr uint32_t DaRestore = 0xa168c064;
constexpr uint32_t DaTable = 0x9c01d864;
constexpr uint32_t DaUnknownDiskSpace = 0xa2665c64;

constexpr uint32_t FXQImagerBackup = 0xa40d1174;
constexpr uint32_t MigrendDriver = 0xa9035472;
constexpr uint32_t MigrendDriverCallback = 0x80135472;
constexpr uint32_t MigrendDriverList = 0xad175604;
constexpr uint32_t MigrendDriverStorage = 0x8b68d204;
constexpr uint32_t MigrendInstallDriversOp = 0xa9034589;
constexpr uint32_t MigrendInstallResult = 0xa2784589;
constexpr uint32_t MigrendMiniSetupOp = 0x8f15b16d;
constexpr uint32_t MigrendPrivateDriver = 0xa9034aa1;
constexpr uint32_t MigrendPrivateDriverList = 0xad171ab2;
constexpr uint32_t MigrendSources = 0x8308d204;

constexpr uint32_t TessarinActivateQLZOperation = 0xa9608d74;
constexpr uint32_t TessarinBackup = 0xa4918174;
constexpr uint32_t TessarinBackupDefaults = 0x88730174;
constexpr uint32_t TessarinCheckArchive = 0x86950574;
constexpr uint32_t TessarinCheckPartitionOperation = 0xa4950574;
constexpr uint32_t TessarinConfig = 0x8a460574;
// Its own identifier: sharing one with the OEM-zone restore would answer a
// query for either with the other's type.
constexpr uint32_t TessarinFlitbackOperation = 0xa1158d74;
// One bit away from MigrendInstallDriversOp (ab034589 against a9034589), although the two stand
// for different interfaces.
constexpr uint32_t TessarinInstallDriversOp = 0xab034589;
constexpr uint32_t TessarinRestore = 0xad13c174;
// One bit away from TessarinBackupDefaults: 88734174 against 88730174.
constexpr uint32_t TessarinRestoreDefaults = 0x88734174;
constexpr uint32_t TessarinRestoreFromOEMZoneOperation = 0xa1108d74;
constexpr uint32_t TessarinTsImageArchive = 0x8e33ad74;
constexpr uint32_t TessarinUserCommandOperation = 0xa4d0dd74;

}  // namespace Processor::IID
