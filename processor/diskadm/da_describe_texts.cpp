// Generated alongside diskadm_describe.msgs: the texts a program without
// these catalogue entries shows.
#include "processor/diskadm/da_describe_texts.h"

namespace DaProcessor {

// The built-in fallback wording, held as pairs of catalogue number and text, with no closing
// sentinel. The long entries are templates whose numbered slots are argument positions, so a slot
// renumbered here no longer matches its argument. A choice slot switches on its value: in 1663,
// slot 5 at 0 shows only {8}, while 1 shows "{4} -> {8}". 1666 and 1668 leave their tabpoint and
// indent open and 1667 and 1669 close them, so each pair is joined in that order. With 4, 5, 6 as
// A, B, C, 1666 prints "A, B -> C" and 1668 "A -> C, B".
const DescribeText kDescribeTexts[] = {
    {1663,
     u"Operation {0} of {1}{2,choice,0#|0< (\uF800<bold><textcolor value=0xff0000>Reboot "
     u"required</textcolor></bold>\uF800)}<endl/><tabpoint "
     u"value=30><bold>{3}<endl/></bold>{49,choice,0#<indent value=4>{7,choice,0#|0<Number of "
     u"passes\uF800:\t<indent value=10>\uF800{6}\uF800</indent><indent value=4>\uF800<endl/>}Hard "
     u"disk\uF800:\t<indent value=10>\uF800{5,choice,0#{8}|0<{4} -> {8}}\uF800</indent><indent "
     u"value=4>\uF800<endl/>|0<<indent value=4>{7,choice,0#|0<Number of passes\uF800:\t<indent "
     u"value=10>\uF800{6}\uF800</indent><indent value=4>\uF800<endl/>}}{45,choice,0#|0<System "
     u"Name\uF800:\t<indent value=10>\uF800{46}{47,choice,0#|0< -> {48}}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}{22,choice,0#|0<Drive letter\uF800:\t<indent "
     u"value=10>\uF800{42}{44,choice,0#|0< -> {43}}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}{23,choice,0#|0<Type\uF800:\t<indent "
     u"value=10>\uF800{10}\uF800</indent><indent value=4>\uF800<endl/>{15,choice,0#|0<New "
     u"type\uF800:\t<indent value=10>\uF800{13}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}}{41,choice,0#|0<File system\uF800:\t<indent "
     u"value=10>\uF800{16}{18,choice,0#|0< -> {17}}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}{24,choice,0#|0<Volume label\uF800:\t<indent "
     u"value=10>\uF800{19}\uF800</indent><indent value=4>\uF800<endl/>{21,choice,0#|0<New volume "
     u"label\uF800:\t<indent value=10>\uF800{20}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}}Size\uF800:\t<indent value=10>\uF800{25}{27,choice,0#|0< -> "
     u"{26}}\uF800</indent><indent value=4>\uF800<endl/>{31,choice,0#|0<{30,choice,0#Block "
     u"size|0<Cluster size}\uF800:\t<indent value=10>\uF800{28} -> {29}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}{34,choice,0#|0<FATs\uF800:\t<indent value=10>\uF800{32} -> "
     u"{33}\uF800</indent><indent value=4>\uF800<endl/>}{37,choice,0#|0<Space per "
     u"i-node\uF800:\t<indent value=10>\uF800{35} -> {36}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}{40,choice,0#|0<Root entries\uF800:\t<indent value=10>\uF800{38} -> "
     u"{39}\uF800</indent><indent value=4>\uF800<endl/>}</tabpoint></indent>"},
    {1665,
     u"Operation {0} of {1}{2,choice,0#|0< (\uF800<bold><textcolor value=0xff0000>Reboot "
     u"required</textcolor></bold>\uF800)}<endl/><tabpoint value=30><bold>{3}<endl/></bold><indent "
     u"value=4>{7,choice,0#|0<Number of passes\uF800:\t<indent "
     u"value=10>\uF800{6}\uF800</indent><indent value=4>\uF800<endl/>}Hard disk\uF800:\t<indent "
     u"value=10>\uF800{5,choice,0#{8}|0<{4} -> {8}}\uF800</indent><indent "
     u"value=4>\uF800<endl/></indent>"},
    {1666,
     u"Operation {0} of {1}{2,choice,0#|0< (\uF800<bold><textcolor value=0xff0000>Reboot "
     u"required</textcolor></bold>\uF800)}<endl/><tabpoint value=30><bold>{3}<endl/></bold><indent "
     u"value=4>Hard disk\uF800:\t<indent value=10>\uF800{4}{7,choice,0#|0<\uF800,\uF800 {5} -> "
     u"{6}}\uF800</indent><indent value=4>\uF800<endl/>{11,choice,0#|0<Drive "
     u"letter\uF800:\t<indent value=10>\uF800{8}\uF800,\uF800 {9} -> {10}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}{21,choice,0#|0<Type of 1st merged partition\uF800:\t<indent "
     u"value=10>\uF800{13}\uF800</indent><indent value=4>\uF800<endl/>Type of 2nd merged "
     u"partition\uF800:\t<indent value=10>\uF800{16}\uF800</indent><indent "
     u"value=4>\uF800<endl/>New type\uF800:\t<indent value=10>\uF800{19}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}File system\uF800:\t<indent "
     u"value=10>\uF800{22}{25,choice,0#|0<\uF800,\uF800 {23} -> {24}}\uF800</indent><indent "
     u"value=4>\uF800<endl/>"},
    {1667,
     u"{4,choice,0#|0<{3,choice,0#Volume label\uF800:\t<indent "
     u"value=10>\uF800{0}\uF800</indent><indent value=4>\uF800<endl/>|0<Label of 1st merged "
     u"partition\uF800:\t<indent value=10>\uF800{0}\uF800</indent><indent "
     u"value=4>\uF800<endl/>Label of 2nd merged partition\uF800:\t<indent "
     u"value=10>\uF800{1}\uF800</indent><indent value=4>\uF800<endl/>New volume "
     u"label\uF800:\t<indent value=10>\uF800{2}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}}Size\uF800:\t<indent value=10>\uF800{5}\uF800,\uF800 {6} -> "
     u"{7}\uF800</indent><indent value=4>\uF800<endl/>{12,choice,0#|0<{11,choice,0#Block "
     u"size|0<Cluster size}\uF800:\t<indent value=10>\uF800{8}\uF800,\uF800 {9} -> "
     u"{10}\uF800</indent><indent value=4>\uF800<endl/>}{16,choice,0#|0<FATs\uF800:\t<indent "
     u"value=10>\uF800{13}\uF800,\uF800 {14} -> {15}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}{20,choice,0#|0<Space per i-node\uF800:\t<indent "
     u"value=10>\uF800{17}\uF800,\uF800 {18} -> {19}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}{24,choice,0#|0<Root entries\uF800:\t<indent "
     u"value=10>\uF800{21}\uF800,\uF800 {22} -> {23}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}</tabpoint></indent>"},
    {1668,
     u"Operation {0} of {1}{2,choice,0#|0< (\uF800<bold><textcolor value=0xff0000>Reboot "
     u"required</textcolor></bold>\uF800)}<endl/><tabpoint value=30><bold>{3}<endl/></bold><indent "
     u"value=4>Hard disk\uF800:\t<indent value=10>\uF800{4}{7,choice,0#|0< -> {6}\uF800,\uF800 "
     u"{5}}\uF800</indent><indent value=4>\uF800<endl/>{11,choice,0#|0<Drive "
     u"letter\uF800:\t<indent value=10>\uF800{8} -> {10}\uF800,\uF800 {9}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}{21,choice,0#|0<Old type\uF800:\t<indent "
     u"value=10>\uF800{13}\uF800</indent><indent value=4>\uF800<endl/>Type of 1st split "
     u"partition\uF800:\t<indent value=10>\uF800{19}\uF800</indent><indent "
     u"value=4>\uF800<endl/>Type of 2nd split partition\uF800:\t<indent "
     u"value=10>\uF800{16}\uF800</indent><indent value=4>\uF800<endl/>}File system\uF800:\t<indent "
     u"value=10>\uF800{22}{25,choice,0#|0< -> {24}\uF800,\uF800 {23}}\uF800</indent><indent "
     u"value=4>\uF800<endl/>"},
    {1669,
     u"{4,choice,0#|0<{3,choice,0#Volume label\uF800:\t<indent "
     u"value=10>\uF800{0}\uF800</indent><indent value=4>\uF800<endl/>|0<Old volume "
     u"label\uF800:\t<indent value=10>\uF800{0}\uF800</indent><indent value=4>\uF800<endl/>Label "
     u"of 1st split partition\uF800:\t<indent value=10>\uF800{2}\uF800</indent><indent "
     u"value=4>\uF800<endl/>Label of 2nd split partition\uF800:\t<indent "
     u"value=10>\uF800{1}\uF800</indent><indent value=4>\uF800<endl/>}}Size\uF800:\t<indent "
     u"value=10>\uF800{5} -> {7}\uF800,\uF800 {6}\uF800</indent><indent "
     u"value=4>\uF800<endl/>{12,choice,0#|0<{11,choice,0#Block size|0<Cluster "
     u"size}\uF800:\t<indent value=10>\uF800{8} -> {10}\uF800,\uF800 {9}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}{16,choice,0#|0<FATs\uF800:\t<indent value=10>\uF800{13} -> "
     u"{15}\uF800,\uF800 {14}\uF800</indent><indent value=4>\uF800<endl/>}{20,choice,0#|0<Space "
     u"per i-node\uF800:\t<indent value=10>\uF800{17} -> {19}\uF800,\uF800 "
     u"{18}\uF800</indent><indent value=4>\uF800<endl/>}{24,choice,0#|0<Root "
     u"entries\uF800:\t<indent value=10>\uF800{21} -> {23}\uF800,\uF800 {22}\uF800</indent><indent "
     u"value=4>\uF800<endl/>}</tabpoint></indent>"},
    {2548, u"Setting active partition"},
    {2549, u"Verifying backup archive"},
    {2552, u"Completing backup creation"},
    {2553, u"Saving partition structure"},
    {2555, u"Creating partition image"},
    {2556, u"Creating volume image"},
    {2557, u"Clearing disk"},
    {2558, u"Resizing partition blocks"},
    {2559, u"Resizing volume blocks"},
    {2560, u"Changing partition parameters"},
    {2561, u"Changing volume parameters"},
    {2562, u"Resizing partition clusters"},
    {2563, u"Resizing volume clusters"},
    {2564, u"Converting partition"},
    {2565, u"Converting and resizing partition"},
    {2566, u"Converting volume"},
    {2567, u"Merging partitions"},
    {2568, u"Resizing clusters and merging partitions"},
    {2569, u"Merging and converting partitions"},
    {2570, u"Merging and moving partitions"},
    {2571, u"Merging and resizing partitions"},
    {2572, u"Moving partition"},
    {2573, u"Moving and resizing partition"},
    {2574, u"Moving and converting partition"},
    {2575, u"Moving partition sector by sector"},
    {2576, u"Resizing partition"},
    {2577, u"Copying partition"},
    {2578, u"Copying partition structure"},
    {2579, u"Copying MBR"},
    {2580, u"Copying and merging partitions"},
    {2581, u"Copying partition sector by sector"},
    {2582, u"Copying partition to volume sector by sector"},
    {2583, u"Copying volume sector by sector"},
    {2584, u"Copying volume to partition sector by sector"},
    {2585, u"Copying partition to volume"},
    {2586, u"Copying volume"},
    {2587, u"Copying volume to partition"},
    {2588, u"Creating partition"},
    {2589, u"Deleting partition"},
    {2594, u"Formatting partition"},
    {2595, u"Formatting volume"},
    {2596, u"Hiding partition"},
    {2597, u"Hiding partition for Windows NT/2000/XP"},
    {2598, u"Unhiding partition"},
    {2599, u"Arranging partition in table"},
    {2600, u"Changing volume label"},
    {2601, u"Changing volume label"},
    {2602, u"Clear LBA types"},
    {2603, u"Setting LBA types"},
    {2604, u"Assigning drive letter"},
    {2605, u"Assigning drive letter"},
    {2613, u"Renaming files"},
    {2614, u"Restoring partition"},
    {2615, u"Restoring partition structure"},
    {2616, u"Restoring MBR"},
    {2617, u"Restoring partition sector by sector"},
    {2618, u"Restoring partition to volume sector by sector"},
    {2619, u"Restoring volume sector by sector"},
    {2620, u"Restoring volume to partition sector by sector"},
    {2621, u"Restoring partition to volume"},
    {2622, u"Restoring volume"},
    {2623, u"Restoring volume to partition"},
    {2624, u"Splitting partition"},
    {2625, u"Synchronizing with the operating system..."},
    {2626, u"Turn off System Restore"},
    {2627, u"Turn on System Restore"},
    {2628, u"Changing partition type"},
    {2629, u"Recovering partition"},
    {2630, u"Wiping disk"},
    {2631, u"Wiping partition"},
    {2632, u"Wiping unallocated space"},
};

// Taken here because the header declares the array without a bound, so sizeof cannot be applied to
// it in other sources. It follows the table by itself when an entry is added or removed, and it is
// the limit a search has to stop at. Both constants get external linkage only through the extern
// declarations in the included header: a const at namespace scope is otherwise private to its
// source, and users of the header would fail to link. The value is a constant expression, so it is
// ready before any dynamic initialiser runs.
const uint32_t kDescribeTextCount = sizeof(kDescribeTexts) / sizeof(kDescribeTexts[0]);

}  // namespace DaProcessor
