// The UI description and the pictures the shell window tests build their
// window from, written into the test's working folder, which stands for the
// program's folder (QKit::WorkingFolder), where the resource lookup finds
// them as loose files.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/standin/fb_standin.h"

namespace ShellTest {

// A menu bar with nested submenus and standard entries, a default pane, a
// tool bar with three icon sizes and flags, and a task bar with a group
// and the details preview.
inline std::string Description() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<resource xmlns:uxml="urn:shell:uxml">
  <string name="product">Shell</string>
  <backcolor value="#ffffff"/>
  <uxml:menu name="main_menu">
    <uxml:menu title="&amp;File">
      <separator/>
      <uxml:item verb="create_image" title="&amp;Create image" help="Makes an image">
        <uxml:icon type="small" href="t_small.png"/>
      </uxml:item>
      <uxml:item verb="check_image" title="C&amp;heck image"/>
      <separator/>
      <separator/>
      <uxml:item verb="exit" title="E&amp;xit"/>
    </uxml:menu>
    <uxml:menu>
      <title>&amp;View</title>
      <uxml:item verb="toggle_statusbar" title="&amp;Status bar"/>
      <uxml:item verb="toggle_taskbar" title="&amp;Task bar"/>
      <separator/>
      <uxml:menu standard="toolbar"/>
      <uxml:menu title="&amp;More">
        <uxml:menu title="&amp;Deeper">
          <uxml:item verb="check_image" title="&amp;Check deep"/>
        </uxml:menu>
      </uxml:menu>
    </uxml:menu>
    <uxml:menu title="&amp;Tools">
      <uxml:item verb="settings" title="&amp;Settings" flags="autohide"/>
      <uxml:item verb="no_handler" title="&amp;Unhandled"/>
    </uxml:menu>
    <uxml:menu title="&amp;Help">
      <uxml:item verb="about" title="&amp;About"/>
    </uxml:menu>
  </uxml:menu>
  <uxml:menu name="menu_default">
    <uxml:item verb="open_item" title="&amp;Open" flags="default"/>
    <uxml:item verb="check_image" title="&amp;Check"/>
  </uxml:menu>
  <uxml:toolbar name="main_toolbar">
    <uxml:item verb="create_image" title="Outside every tool bar"/>
    <uxml:toolbar name="standard_bar" title="Standard">
      <separator/>
      <uxml:item verb="create_image" title="Create" desc="Create an image" help="Makes an image"
                 flags="text_always">
        <uxml:icon type="small" href="t_small.png"/>
        <uxml:icon type="medium" href="t_medium.png"/>
        <uxml:icon type="large" href="t_large.png"/>
      </uxml:item>
      <separator/>
      <separator/>
      <uxml:item verb="check_image" title="Check">
        <uxml:icon type="small" href="t_small.png"/>
      </uxml:item>
      <uxml:item standard="whatever" verb="settings" title="Skipped"/>
    </uxml:toolbar>
  </uxml:toolbar>
  <uxml:taskbar name="category_taskbar">
    <uxml:taskbar name="tasks" title="Backup tasks">
      <uxml:item verb="create_image" title="Create an image" help="Makes an image">
        <uxml:icon type="small" href="t_small.png"/>
      </uxml:item>
      <uxml:item verb="check_image" title="Check an image"/>
    </uxml:taskbar>
    <uxml:taskbar standard="details"/>
  </uxml:taskbar>
</resource>
)";
}

// A square picture of one colour with a dark border.
inline bool WriteIcon(const std::string& path, uint32_t size, uint32_t colour) {
    std::vector<uint32_t> px(size * size, colour);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
            if (x == 0 || y == 0 || x == size - 1 || y == size - 1) px[y * size + x] = 0x202020;
    return GrWritePng(path, size, size, px);
}

// The description as "tessar.xml" and its pictures; with the link picture
// the menu row gets its button and the category view its background.
inline bool WriteResources(bool linkPicture) {
    std::ofstream("tessar.xml", std::ios::binary) << Description();
    bool ok = WriteIcon("t_small.png", 16, 0x3080E0) && WriteIcon("t_medium.png", 24, 0x30B040) &&
              WriteIcon("t_large.png", 32, 0x2040C0) && WriteIcon("t_page.png", 32, 0x20A0E0);
    if (linkPicture)
        ok = ok && WriteIcon("qorvane_link_16.png", 16, 0x40C0F0) &&
             WriteIcon("background.png", 48, 0xE0E0F0);
    return ok;
}

}  // namespace ShellTest
