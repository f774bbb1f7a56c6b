/* ui_help_text_2: the bodies of help pages 6-10 (camera profiles, plug-ins,
 * settings, keyboard shortcuts, troubleshooting), Markdown in the dialect of
 * the toolkit's Markdown view. Every statement describes this program as
 * built on Linux; tests/ui/test_ui_help_pages_2.cpp ties the key tables,
 * the delivered plug-ins, the Settings labels and the examples to the
 * program itself. */
#include "ui_help_pages.h"

// Holds the Markdown bodies of five help pages as constant arrays, which the table in
// ui_help_pages.cpp points to by name, so a body's place in the list is set there and not by its
// order here. The include is needed for linking: a const array at namespace scope is internal to
// its file unless an extern declaration comes first. Raw strings keep line breaks, quotes and
// backslashes as typed, and a body ends at the first parenthesis, MD and quote in a row, which its
// text must therefore not contain. Each body starts with its heading right after the opening
// delimiter, so no blank line precedes it.
const char ui_help_body_6[] = R"MD(# Camera profiles

A camera profile tells the program how the red, green and blue of your camera's sensor become real colours. At its heart is a matrix from the colour space XYZ to the camera's three colours; around it a profile may add a second matrix for tungsten light, a highlight shoulder, a shadow toe, tone gains made for one picture style, and a look table.

The program reads three kinds of camera profile:

| Kind | Files | How it is used |
|---|---|---|
| The program's own | `.velt-camera` | applied by itself to every RAW of the body it names |
| DNG camera profile | `.dcp` | taken by the menu's automatic entry, the default, or chosen in the menu |
| Camera ICC profile | `.icc`, `.icm` | chosen in the menu |

The menu is the camera profile menu at the top of the Colour section of the adjustment panel. Its first two entries are always **Camera profile: automatic (...)** and **Camera profile: camera matrix**; after them come the DNG profiles found for the body, then the ICC profiles, as **Camera profile: ICC** and the file name. The camera matrix is the matrix of your own profile when one names the body, else the one the decoder knows.

## When the decoder has nothing for your camera

RAW files are decoded by LibRaw. When LibRaw cannot decode a RAW at all, the program reads a DNG of it instead, and never writes beside your photograph to do so:

1. a DNG beside the RAW with the same name and the extension `.dng` or `.DNG`;
2. else a conversion kept in the cache folder `dng` (under `~/.local/share/veltrano/cache`), made earlier from the same RAW; moving, touching or rewriting the RAW makes a new one;
3. else a new conversion by the outside DNG converter, run as `program convert raw dng`. The program is `dnglab` unless Settings names another under DNG converter; a conversion still running after five minutes is stopped.

When none of these works, the photograph does not open and the message reads: "this RAW is not one this build can decode: put a DNG of it beside it, or install dnglab or set a DNG converter in Settings". The log says which converter ran and how it ended. A RAW the converter failed on is not tried again, and a converter that cannot be run is not tried at all, until you change the converter in Settings or start the program again.

When LibRaw does decode the file, its own colour matrix for the body is used until you give the body a profile of your own.

## Where profiles live

Each kind has a folder of yours, which the program writes only when you import, fetch or save a profile, and a folder delivered beside the program, which it only reads:

| Kind | Your folder | Delivered folder |
|---|---|---|
| `.velt-camera` | `~/.config/veltrano/cameras` | `data/cameras` |
| `.dcp` | `~/.config/veltrano/dcp` | `data/dcp` |
| `.icc`, `.icm` | `~/.config/veltrano/icc` | `data/icc` |

When `XDG_CONFIG_HOME` is set, your folders are under `$XDG_CONFIG_HOME/veltrano` instead. The delivered `data` folder is the one beside the program's own file, else `data` in the folder you started it from.

Your profile wins over a delivered profile of the same name. DNG profiles are also looked for, three folder levels deep, where RawTherapee and ART install theirs: `/usr/share/rawtherapee/dcpprofiles`, `/usr/local/share/rawtherapee/dcpprofiles`, `/usr/share/ART/dcpprofiles` and `/usr/local/share/ART/dcpprofiles`.

## Importing profiles

Settings has one button per kind: **Import camera profiles...**, **Import DCP profiles...** and **Import camera ICC profiles...**. Each asks for a folder, reads every file of its kind in it (not in its sub-folders), checks each, and copies those this build can use into your folder; a file of the same name there is replaced. The line at the foot of Settings then says, for instance, "2 camera profiles imported, 1 file refused", "no .dcp file in that folder" or "that folder could not be read". Each refused file is named in the log with the reason.

- A `.velt-camera` file must follow every rule under Writing one, and its matrix must be one that can be inverted. It is saved under the name its `name` key gives, or its file name when that key is empty.
- A `.dcp` file must be a DNG camera profile of at most 16 MiB that this build can read. DNG profiles of a body are looked up again after an import.
- A `.icc` or `.icm` file must be an RGB profile of class input, display or colour space that Little CMS opens, of at most 32 MiB.

## Fetching profiles

The field **Camera profiles from, empty for the project's** and the button **Fetch** download `.velt-camera` profiles and import them, in the background, with the outside program `curl`. The field takes:

- a GitHub repository, `https://github.com/owner/repository`, whose folder `data/cameras` is read;
- a folder in one, `https://github.com/owner/repository/tree/branch/folder`;
- any `https://` web folder;
- a `file://` folder of your own.

Plain `http://` is refused. Whatever the label says, an empty field fetches nothing: Fetch then answers that there is no address.

The folder must hold `index.txt`, one file name a line; empty lines and lines starting with `#` are skipped. A listed name must be 13 to 127 ASCII letters, digits, `-`, `.` and `_`, must not start with a dot and must end in `.velt-camera`; a list of more than 256 names is refused whole. Each file may be 4 MiB at most and may take 30 seconds. Every file is checked as an import checks it and saved under the name it was listed under.

The fetch is a task of View > Tasks, titled "Camera profiles", and can be stopped there; while one runs, a second press says "Fetch cancelled". At the end the status line says "3 camera profiles fetched and imported", with ", 1 refused" when some were refused, or "no camera profiles fetched:" and the reason, which also comes up as a notice. The proxy and the curl program are those of the curl panel of View > Libraries.

## What ships

No camera profile of any kind is delivered with this build: the `data` folder beside the program holds the plug-ins only. A body you have not profiled is developed with the decoder's own matrix, and DNG profiles that RawTherapee or ART installed are found as said above.

## Writing one

A `.velt-camera` file is one JSON object of at most 4 MiB. Save it as `~/.config/veltrano/cameras/NAME.velt-camera`; it is read again at every decode, so the next photograph of the body the program decodes uses it. The numbers below are placeholders:

```
{
  "velt_camera": 1,
  "name": "PowerShot G2",
  "make": "Canon",
  "model": "PowerShot G2",
  "source": "ColorMatrix2 of a DNG",
  "xyz_cam": [1.2, -0.3, -0.1, -0.4, 1.3, 0.1, -0.1, 0.2, 0.6]
}
```

| Key | What it holds |
|---|---|
| `velt_camera` | required: 1, or 2 for a file with `xyz_cam_a`; above 2 is refused |
| `name` | the profile's name, used as its file name on import |
| `make` | the maker; empty matches every maker |
| `model` | required: the body, as the model alone or as maker and model |
| `source` | free text: where the numbers came from |
| `xyz_cam` | required: 9 numbers, XYZ to camera under daylight (D65), rows red, green, blue |
| `xyz_cam_a` | 9 numbers for tungsten light (illuminant A, 2856 K) |
| `shoulder_at_white` | 0 to 1: how far a colour has moved toward white when it reaches white; 0.2 when absent |
| `shoulder_top` | above 1, up to 4: the level above white at which it is white; 1.2 when absent |
| `picture_style` | the style the tone gains were made for: Standard, Portrait, Landscape, Neutral, Faithful, Monochrome, Auto or Fine Detail |
| `toe_scale` | above 0, up to 4: a factor on how hard the shadows are pressed |
| `tone_gains` | 27 numbers from 0.1 to 10 |
| `look` | the look table |

Names are compared by their ASCII letters and digits alone, without case, so `Canon` matches `CANON` and `PowerShot G2` matches `Powershot-G2`. The first broken rule refuses the whole file; nothing is clamped. Keep one profile per body: when two of your profiles name the same body, which one is used is not defined.

With both matrices, the program finds the temperature of the photograph's white balance and blends the two linearly in 1/T, tungsten alone at 2856 K and below, daylight alone at 6504 K and above. The tone gains multiply the program's base tone curve at half stops, from 12 stops under white (the first number) to one stop over (the last); they apply when the edit uses no tone mapper and no DNG tone curve, and not to a frame shot in another picture style than the one named. The shoulder and the look table act only while Settings has Ease saturated colours, as cameras do ticked, and not in a wide gamut export.

## Getting the numbers

The matrices are those of a DNG file. Convert one RAW of the body to DNG with a converter that knows it, and read the DNG with exiftool:

```
exiftool -CalibrationIlluminant1 -ColorMatrix1 -CalibrationIlluminant2 -ColorMatrix2 IMG_0001.dng
```

The matrix whose illuminant is D65 goes into `xyz_cam`, the one for Standard Light A into `xyz_cam_a`, row by row as printed. Their overall scale does not matter: the program normalises them so that the camera's white is white. The program has no tool of its own to measure a colour chart; a matrix fitted elsewhere goes in the same way, as long as it maps XYZ under D65 to the camera.

## Fitting a look table

The look table nudges each colour after the matrix, the way a camera's own rendering does. Its object holds `"hues": 72`, `"chromas": 11`, `"levels": 13` and `cells`, 82,368 numbers from -4 to 4: 8 numbers for each of the 72 x 11 x 13 cells, the cell of hue h, chroma c and level l starting at number 8 x ((h x 11 + c) x 13 + l).

- Hue is the angle of a colour's red against its green and blue, in 72 steps of 5 degrees.
- Chroma is measured on the colour divided by its largest channel, at the nodes 0, 0.15, 0.3, 0.5, 0.7, 0.85, 1, 1.2, 1.5, 2 and 3.
- Level is the brightness of the small area around the pixel, 1 being white, at the nodes 0.02, 0.05, 0.1, 0.18, 0.3, 0.45, 0.6, 0.75, 0.85, 0.95, 1, 1.05 and 1.1.

The first four numbers of a cell are the changes it makes: to the red, green and blue shares (each channel divided by the largest), and to the brightness, as a natural logarithm. The last four are how those change per unit of the look position, (1,000,000 / T - 200) / 100 for the blended temperature T; a one-matrix profile has position 0, so there only the first four count. Between nodes the cells are blended, and the look fades out below level 0.02.

The program does not fit a table for you. To fit one, develop photographs of the body without a look and compare them with the rendering you want, for instance the camera's own JPEG of the same frames: the differences of shares and of log brightness, averaged per cell, are the cell's numbers, and cells without a sample can take their neighbours' values or 0.

## DCP camera profiles

A DNG profile is offered for a body when its file name contains the model's letters and digits and its UniqueCameraModel names the body by the rule above; at most 32 are listed per body. Automatic chooses one you imported, else one whose name contains Adobe Standard, else the first listed, and says which in the menu entry; with none, it says camera matrix.

A chosen profile's two matrices are blended for the photograph's white balance, and its hue and saturation map is applied. Two boxes under the menu choose the rest: **Look table** (on) applies the profile's look table, and **Tone curve** (off) uses the profile's tone curve instead of the program's base curve.

## Camera ICC profiles

Every profile in your `icc` folder is offered for every body; a delivered one only when its file name, by letters and digits, is the model or the maker and model. A chosen profile converts the white-balanced camera colours to the working space in place of the matrix, keeping values above 1. Such profiles are made for one camera with tools such as DCamProf or ArgyllCMS. The rendering intent and black point compensation are set in View > Libraries, in the Little CMS panel, and take effect at the next start.

## Removing one

There is no button to remove a profile: delete its file from your folder with the file manager or `rm`, for instance `rm ~/.config/veltrano/cameras/NAME.velt-camera`. A `.velt-camera` file is read at every decode, so the next photograph you open goes without it. DNG and ICC profiles already read stay in use until the program starts again; after that, an edit that names a removed profile is developed with the camera matrix. The delivered folders are never written.
)MD";

// The first heading is only text in the page: ui_help_show_titled compares against the title in
// ui_help_pages, so rewording one leaves the other as it was. The C sample needs no escapes
// because the string is raw, and its include and define-like lines are never seen by the
// preprocessor. The sample fits the calling order the page describes: asked for 7, 6, 5, 4 and 3
// it returns NULL, and at 2 it returns a descriptor whose abi is 2. Its Amount of 100 gives k = 1
// - 100 / 200 = 0.5, and 0 gives 1, no change. The range 2 to 7 is repeated in ui_help_body_10, so
// both must change together.
const char ui_help_body_7[] = R"MD(# Plugins

Effect plug-ins are small libraries that change a photograph's pixels. The program finds them when it starts, checks each one, and offers the usable ones in the Plugins section of the adjustment panel. Ten are delivered with it; anyone can write more in C.

## What is installed

View > Plugins... lists every library that was found, whether or not it loaded: the usable ones by name, those you switched off marked "(off)", and those refused marked "(broken)" with their path. Choose one to read its name and version, its one-line description, its author and number of controls, its file, and whether it is "In use" or "Switched off". For a refused library the window says "This one did not load." and why, for instance "it has no velt_plugin_describe, so it is not a plugin" or "its parameter Amount starts outside its own range". The Troubleshooting page lists the usual reasons.

- **On** and **Off** switch the chosen plug-in for every photograph. A plug-in switched off is not offered and does not run; the choice is kept in the settings between runs.
- **Look again** scans the folders again, after you installed or removed a library.

## Using one on a photograph

Open the Plugins section of the adjustment panel and choose the plug-in in its menu; the menu says "No plugins" when none is usable. Moving any of its controls switches it on for the open photograph. Its button shows **On** or **Off**; pressing it switches the plug-in off for this photograph and keeps its settings.

Below come the plug-in's own controls: sliders, tick boxes, text fields, a font menu for a font field, and colours, each with **Pick** to take it from the photograph. A plug-in that may run more than once on a photograph, such as Watermark, has a menu of its instances with **Add another** and **Remove**. A plug-in whose effect has a place on the photograph shows a mark there that you drag with the mouse.

A photograph holds at most 12 plug-in settings; beyond that the status line says "this photograph already uses as many plugins as it can". Plug-ins of the develop stage run at the end of developing, in the loupe and in exports alike; those of the output stage, such as Watermark, run on the way out, after the export is resized. The menu **This photograph** / **The export, every photograph** chooses whether the controls set up the photograph's own effect or the export's own watermark, which goes on every photograph the export dialog writes.

## Exporting without one is an error

A photograph whose edit uses a plug-in that is not installed, or that is switched off in View > Plugins, is not exported: a copy without the effect would not be the photograph you edited. The export goes on with the others; the status line then reads, after the export's title, for instance "exported 4 of 5, 1 failed, 1 for want of an effect", and a notice, "An export did not finish", says "1 of 5 photographs could not be exported: it uses an effect that is not available here." (a full disk, a folder you may not write or a read-only disk is named the same way); the log names the photograph and the reason, for instance "export of /home/you/photographs/IMG_0001.CR2 refused: dehaze is not installed here". An export whose own watermark cannot run is refused before it starts: "Export refused: its watermark ...". A watermark whose image cannot be read is not an effect missing: the notice says so in the reader's words, for instance "the watermark's image could not be read: logo.png: not a PNG picture", and a photograph that memory could not be had for says "out of memory".

The loupe warns you first: the title of such a photograph starts with "dehaze is not installed here |" or "Dehaze is switched off in View > Plugins |". Install or switch on the plug-in, or switch the effect off on the photograph with its **On** button, which then reads **Off**.

## The ten that ship

| Id | Shown as | What it does |
|---|---|---|
| dehaze | Dehaze | takes haze out, or puts some in |
| edgelift | Sharpen, two radii | sharpens at two radii, halos held down |
| huekeeper | Huekeeper | black and white, chosen colours kept |
| lookgrid | Colour look (.cube) | a colour look from a `.cube` file |
| monomix | Selective black and white | black and white, a weight per colour |
| onepass | Onepass | exposure, light, depth, cast and vibrance |
| silverdust | Silverdust | grain that is the same at every drawing |
| vignette | Vignette | darker or lighter corners |
| warmcool | Warmcool | warms one end of the tones, cools the other |
| watermark | Watermark | text or an image on exports, 4 a photograph |

All but Watermark work at the develop stage. The id is what an edit stores: a photograph edited with `dehaze` wants a plug-in of that id wherever it is opened or exported.

## Copying them to other photographs

Plug-in settings travel with the rest of an edit: Ctrl+C copies every adjustment, plug-ins included, and Ctrl+V pastes them onto the selection. Ctrl+Shift+C opens the Copy settings window, whose Simple view has a Plugins heading with one box per plug-in: every setting of that plug-in, and whether it is on. Ticking a plug-in the source frame does not use removes it from the frames you paste onto. The Advanced view takes single settings, and the packs of settings a plug-in declares as one heading each.

## What is not a plugin

Everything in the adjustment panel outside its Plugins section is part of the program, as are camera and lens profiles, the machine-learning models of View > Models and the libraries of View > Libraries. A `.cube` look is read by the `lookgrid` plug-in, which is a plug-in. A library in a plug-in folder without the function `velt_plugin_describe` is listed as broken and never run.

## Where they live

The program looks in two folders, in this order:

1. `data/plugins` in the folder of the program's own file, never the folder you started it from;
2. `~/.local/share/veltrano/plugins`, or `$XDG_DATA_HOME/veltrano/plugins` when that is set.

Only regular files ending in `.so` are tried, at most 32. A folder that other users can change (writable by its group or by everyone, or owned by another user than you or root) is skipped whole: "can be changed by other users, so no plug-in is loaded from it". A file that other users can change in the same way, or whose real folder they can, is refused: "it can be changed by other users, so it is not loaded". Make your folder with `mkdir -p ~/.local/share/veltrano/plugins`, copy the `.so` file there and press **Look again**.

## Writing one

A plug-in is a shared library written in C that includes `velt_plugin/velt_plugin.h` (in the program's `include` folder) and nothing else of the program. It exports one function, `velt_plugin_describe`, which the host calls with interface versions from 7 down to 2 until it answers; it returns a pointer to a static descriptor laid out for that version, or NULL. The host checks every field and refuses the library, with the reason, at the first one out of bounds.

```
#include "velt_plugin/velt_plugin.h"

static const VELT_PLUGIN_PARAM params[] = {
    {"Amount", 0.0f, 100.0f, 0.0f, "How much darker"},
};

static int apply(const VELT_PLUGIN_CALL *call)
{
    VELT_PLUGIN_IMAGE *im = call->image;
    float amount = call->count > 0 ? call->values[0] : 0.0f;
    float k = 1.0f - amount / 200.0f;
    size_t n = (size_t)im->width * im->height * im->channels;
    for (size_t i = 0; i < n; i++) im->rgb[i] *= k;
    return 0;
}

static const VELT_PLUGIN descriptor = {
    .abi = 2, .id = "darken", .name = "Darken",
    .description = "Makes the photograph darker",
    .param_count = 1, .params = params,
    .stage = VELT_PLUGIN_STAGE_DEVELOP, .apply = apply,
};

const VELT_PLUGIN *velt_plugin_describe(int host_abi)
{
    return host_abi == 2 ? &descriptor : NULL;
}
```

Build it with `cc -std=c11 -O2 -shared -fPIC -fvisibility=hidden -I include -o darken.so darken.c`. The id is 1 to 31 ASCII letters, digits, `-` and `_`; a slider's starting value must lie in its range. `apply` gets the photograph as 3 floats a pixel of linear light, where values above 1 are real highlights, and changes it in place; it returns 0 when it succeeded. It may get fewer values than it has sliders, it may run on several threads at once for different photographs, and it keeps nothing between calls. The texts it gets are never NULL.

| Version | What it adds |
|---|---|
| 2 | id, name, description, author, version, up to 8 sliders and 2 texts, the stage, `apply` |
| 3 | `overlay` and `drag`: a mark on the photograph |
| 4 | up to 2 colours |
| 5 | up to 4 packs of settings |
| 6 | up to 6 colours, each of which may be paired with a slider, and colours that may be left unused |
| 7 | up to 16 sliders, tick boxes, up to 3 texts with flags, up to 4 runs a photograph |

### A mark that can be dragged

From version 3, `overlay` gets the call with the image's size and no pixels, writes a `VELT_PLUGIN_RECT` (left, top, width and height as fractions of the image, and a rotation in degrees clockwise) and returns 0; a width or height not above 0 means no mark. When `drag` is set too, the user can drag the mark: `drag` gets where its left and top edge are being dragged to, as fractions of the image, and `ended` non-zero on the release, writes new slider values into `values` and returns 0 to have them stored, each held to its slider's range.

### A colour

From version 4, `color_count` and `colors` declare up to 2 colours, each a name, a starting red, green, blue and alpha from 0 to 1 (display-encoded) and a tooltip. The call's `colors` holds 4 floats per colour.

### A list of colours

From version 6, up to 6 colours. `color_params` gives for each colour the index of the slider that belongs to it, or -1; no slider may belong to two. With `colors_optional` set, a colour whose alpha is 0 is not in use, and the panel offers **Add colour** and **Remove**, as Huekeeper does.

### Packs of settings

From version 5, up to 4 packs, each a name and bit masks of the sliders, texts and colours it holds. A pack may not be empty and no setting may be in two packs. The Copy settings window offers each pack as one heading.

### Every core

The call's `host` is a table of services. `parallel_for(begin, end, grain, fn, user)` spreads the range over the program's threads and calls `fn(first, last, user)` for slices of at least `grain`; it returns 0, or -1 when it failed. Use it for rows rather than starting threads of your own.

### Lines, boxes, fonts and more than once

Version 7 allows 16 sliders and 3 texts. A bit set in `toggle_params` shows a slider that goes from 0 to 1 as a tick box. A text's `flags` say it is a file path (`VELT_PLUGIN_TEXT_PATH`), several lines (`VELT_PLUGIN_TEXT_MULTILINE`), or, with the path flag, a font file (`VELT_PLUGIN_TEXT_FONT`). `max_instances` from 1 to 4 lets a photograph hold that many instances, each with its own settings. At every version the host also draws text for you: `render_text_ex` and `measure_text` take a `VELT_PLUGIN_TEXT_STYLE` (font file, size, bold, italic, underline, strike, alignment, line spacing), and `load_image` reads a small image; what they return is a 4-channel stamp you hand back with `release`. Version 7 shares stamps from the host's cache; older versions get a copy of their own.
)MD";

// This text is fixed at compile time, so the defaults, ranges and scheme numbers in it do not
// follow the user's settings and must be edited by hand when the program's change. Thirteen
// schemes means N runs from 0 to 12. The paragraphs on XMP files and the lens database describe a
// build without libxml2 and lensfun, and hold only for such a build. References to the Camera
// profiles page are plain words that repeat its title in ui_help_pages, so renaming that page
// means editing them here. The # signs in the apt block are shell comments, kept from reading as
// headings by the code fence.
const char ui_help_body_8[] = R"MD(# Settings

View > Settings... opens the Settings window. Its menus and boxes take effect, and are saved to `~/.config/veltrano/settings.json`, the moment you change them. Its number and text fields are taken when you close the window with **Close** or Escape: they are brought into their ranges, saved, and the line at the foot of the window says so. Most entries have a tooltip; this page says what each one does and when it counts.

## Compute with

**Compute with** chooses what develops your photographs: **cpu** is the processor alone, **opencl** a graphics card (or another OpenCL device) whenever one starts, and **auto**, the default, times one develop each way and keeps OpenCL unless it is slower. The choice applies at once; the tooltip tells whether this machine has an OpenCL device. Started with `--accel=cpu`, `--accel=opencl` or `--accel=auto`, the program uses that for the run instead of the setting, and `--no-opencl` forbids OpenCL whatever is asked. The device, and why OpenCL is not in use when it is not, are in View > Libraries, under OpenCL.

## Colours

**Colours** chooses one of thirteen colour schemes for the interface, listed by name; it applies at once. Whatever you pick, the area around the photograph stays grey, so that it cannot tint your judgement of the photograph's colours. The option `--theme=N` draws one run in scheme N, whatever the setting says:

| N | Scheme |
|---|---|
| 0 | Dark |
| 1 | Light |
| 2 | Solarized Dark |
| 3 | High Contrast |
| 4 | Monokai |
| 5 | Nord |
| 6 | Dracula |
| 7 | Gruvbox Dark |
| 8 | Light (dimmed) |
| 9 | Veltrano (the default) |
| 10 | Neutral Grey |
| 11 | Catppuccin Mocha |
| 12 | Tokyo Night |

## Worker threads

**Worker threads, 0 for automatic** is how many photographs may be developed at once, from 0 to 256; automatic is one per processor. **File threads, 0 for automatic** is how many files may be read or written at once, from 0 to 64. Both take effect the next time you start the program, and closing the window says "saved. The thread counts take effect next time you start the program". The option `--threads=N` sets the worker threads for one run.

## Thumbnails and the loupe: quality against speed

- **Thumbnails: size, and what they show**: the first menu sets how sharp the grid's thumbnails are, from 256 to 1024 pixels (512 by default), with the memory each takes. The second chooses what an unedited photograph's thumbnail is: the camera's own preview, quick but in the camera's colours, or developed as the loupe will show it, about thirty times slower the first time a folder is opened. An edited photograph's thumbnail is always developed. Once thumbnails have been made, the menu shows how long they took on this machine.
- **Loupe while adjusting**: how sharp the photograph stays while a slider moves, from 960 to 2560 pixels (1280 by default); the full picture follows when you stop. The line under it says how long one step takes here, or "Here: move a slider to measure".
- **Keep the zoom between photographs** (on by default): the next photograph opens at the same zoom, on the same part; off, each photograph is fitted to the window.
- **Photographs held in memory**: how many photographs you just left stay decoded, from 0 to 8 (2 by default), so that going back to one is instant. Each takes about ninety megabytes.
- **One key press moves a slider by**: how far an arrow key or a notch of the wheel moves a slider, for each kind of slider: **Temperature, in kelvin** 50 K, **Signed amounts** 1, **Stops** a third of a stop (0.333), **Fractions** 0.01, and 1 for **Plain amounts**, **Percentages** and **Pixels**. A drag is not affected.

The thumbnails and previews live in a disk cache, `~/.local/share/veltrano/cache/thumbs` by default. Everything in it can be rebuilt from your photographs.

- **Cache size limit, MB, 0 for none**: 1024 by default; the thumbnails and the DNG conversions together are brought under it when the program closes.
- **Drop entries unused for, days**: 90 by default; 0 keeps everything.
- **Preview quality, longest edge**: the size of a cached preview, from 512 to 8192 pixels (2048 by default).
- **Fill a folder's cache when it opens** (on by default): reads the rest of a folder's previews in the background; it shows in View > Tasks and can be stopped.
- **Cache folder, empty for the usual one**, with **Browse**: moving the cache starts a fresh one in a folder `veltrano-thumbnails` inside the folder you name. Nothing is copied; **Delete the old one** then appears and removes the old cache's files, and its folder when nothing else is left in it. A folder that cannot be written is refused: "that folder cannot be written to, so the cache has not moved".
- **Empty the cache** takes the disk space back at once.

## Demosaic: loupe at 1:1, and export

**Demosaic: loupe at 1:1, and export** has two menus of the same three ways to rebuild full colour from the sensor: **bilinear** (soft, with coloured zippers along sharp edges), **RCD** (clean and quick) and **AMaZE** (the finest detail, slower). The first is for the loupe at full resolution, **RCD** by default, and applies to the next photograph opened; the second is for exports and HDR merges, **AMaZE** by default. Thumbnails and the view while a slider moves use neither.

## Allow removing a folder that is not empty

**Allow removing a folder that is not empty** (off by default). Off, the Remove button under the folder tree removes an empty folder and refuses any other. On, it removes the folder with everything under it, photographs or not.

## Look up the lens of new photographs

**Look up the lens of new photographs** (on by default). On, a photograph that has never been edited starts with its lens looked up among the lens profiles you saved (with Save lens, in the Optics section) and corrected (distortion, falloff and colour fringes) when it is opened or exported. This build has no lens database: View > Libraries shows lensfun as not in this build, so a lens you saved no profile for is left as it is, and the extra folder and name matching under lensfun there change nothing. A photograph already edited keeps what was chosen for it. Off, the lens is looked up only when you ask, in the Optics section.

## Ease saturated colours, as cameras do

**Ease saturated colours, as cameras do** (on by default). On, a colour more saturated than the screen can show, such as a blue LED or a stage light, is eased toward white the way the camera's own JPEG has it, and the brightest colours go toward white as they near the top. This is also when a camera profile's highlight shoulder and look table act. Off, such a colour keeps all the saturation the screen can show and comes out deeper and darker. It applies at once, to the thumbnails too. An export to a wide gamut colour space is always kept as saturated as that space allows.

## Delete for good instead of to the trash

**Delete for good instead of to the trash** (off by default). Off, a deleted photograph goes to the desktop's trash (`~/.local/share/Trash` for your home's file system, a `.Trash-` folder at the top of another volume) and can be fetched back from there. On, it is gone at once. This applies to removing a folder as well.

## Write XMP files automatically

**Write XMP files automatically** would write, beside each photograph, an XMP file (`IMG_0001.CR2.xmp`) with its title, caption, keywords, rating and label for other programs. This build was made without libxml2, so the box is greyed out, its tooltip says so, and no XMP file is written.

## Soft proofing

**Soft proof profile (S in the loupe)** names the ICC profile of a printer, paper or screen to see the photograph as; **Browse** picks the file. S in the loupe turns the proof on and off. The menu beside it chooses the rendering intent: **Perceptual** (the default) squeezes every colour in and keeps how they relate, **Relative colorimetric** keeps what fits exactly and clips the rest. **Mark out of gamut** paints what the profile cannot reproduce in magenta. Exports are never proofed.

## Monitor profile

**Monitor profile (the view only)** turns the view's sRGB into your screen's own colours:

- **None: the screen is sRGB**, the default;
- **The system's profile for this screen**: the profile your desktop's colour settings or colord published for the X screen;
- **This file:** the calibration profile named in the field under it, picked with **Browse**.

Exports and thumbnails are not affected.

## DNG converter

**DNG converter, for a RAW nothing reads** names the program that turns a RAW too new for LibRaw into a DNG, run as `program convert raw dng` into the cache; empty means `dnglab`. A DNG with the same name beside the RAW is used first, and the RAW itself is never written. The field takes a full path, or a name found on the `PATH`, of a program that only its owner may change; anything else is refused with "the DNG converter must be a full path or a name on the PATH that only its owner may change". The Camera profiles page says more.

## Camera profiles

Three buttons copy profiles into your own folders, each checked first: **Import camera profiles...** (the program's `.velt-camera` files), **Import DCP profiles...** and **Import camera ICC profiles...**. The field **Camera profiles from, empty for the project's** and **Fetch** download `.velt-camera` profiles from a web or file address; whatever the label says, an empty field fetches nothing. The Camera profiles page tells what each accepts and what the line under them reports.

## External editor

**External editor, empty for the usual one** names the program that Edit in an external editor (Ctrl+Shift+E) opens the photograph's exported TIFF with: a name such as `gimp`, or a full path. Empty opens the TIFF with whatever your desktop uses for one, through `xdg-open`. The same rule as for the DNG converter applies, with its own message.

## Models

The machine-learning models (noise reduction, subject, sky and background masks, AI Auto, closed eyes) are not set in this window but in View > Models..., which lists them, fetches one on request, removes one, and holds the mirror to fetch from. They run through ONNX Runtime, loaded when first needed; the window's first line says which runtime was found and what it runs on, for instance "ONNX Runtime is not installed".

### The graphics card

The Models window's box "Use the graphics card when the runtime can" (on by default) lets models run on the graphics card when the ONNX Runtime found was built for one: MIGraphX or ROCm for AMD, CUDA for NVIDIA. The processor takes over whenever the card fails. A change counts for models opened from then on; one already loaded stays where it is until the program starts again. The backend, the card's number, the processor threads and the runtime file to load are in View > Libraries, under ONNX Runtime.

### Installing OpenCL on Debian 12

**Compute with** needs an OpenCL runtime: the loader `libOpenCL.so.1` and a driver for your device. On Debian 12:

```
sudo apt install ocl-icd-libopencl1 clinfo
sudo apt install mesa-opencl-icd      # AMD and other cards with Mesa
sudo apt install intel-opencl-icd     # Intel graphics
sudo apt install pocl-opencl-icd      # the processor, through OpenCL
```

NVIDIA's driver is `nvidia-opencl-icd`, in the non-free section. Then `clinfo -l` should list your device; start the program again and look at View > Libraries, under OpenCL.

## Libraries

View > Libraries... shows each library and outside program the program uses (ONNX Runtime, OpenCL, lensfun, Little CMS, SQLite, curl, Allegro and the DNG converter among them), with its version, its state and what it is used for, and below them the settings that belong to it: the model runtime, the OpenCL device, the extra lens database, the colour-management intents and black point compensation, the catalog's safer writes, check and compaction, the download program, time limit and proxy, and vertical sync. A note under each says when its settings take effect.
)MD";

// These tables give the default keys and stay the same whatever the user binds; the current
// bindings are on page 11, which build_keys_page makes anew from the registry. A changed default
// therefore has to be edited here as well. Counts in the prose go with the tables: thirteen
// develop keys are three for Exposure and two each for Temp, Tint, Contrast, Highlights and
// Shadows, 3 + 5 x 2. The sample status line, Exposure +0.33 EV, is one step of a third of a stop,
// the default given in ui_help_body_8. The text goes to the view as written, without
// ui_help_md_append, so a cell must not hold a bare vertical bar.
const char ui_help_body_9[] = R"MD(# Keyboard shortcuts

Every shortcut of the program is listed here with its default. Change any of them in View > Shortcuts..., which has one tab per scope: Everywhere, Browser, Loupe, Develop, Mouse and Export presets. Each row has **Set** and **Set 2nd**, for a first and a second key. After **Set**, the window says "Press the key for" and the row's name; press the key with the Shift, Ctrl and Alt you want (a modifier pressed alone is not taken: the window goes on waiting), Backspace to clear the key, or Escape to leave it as it was. **Restore defaults** puts every key back. Each change is written at once to `~/.config/veltrano/shortcuts.json`, which holds only what differs from the defaults. Help > Your keys, as bound shows the keys as they stand now.

## What a conflict is, and is not

A key, with its Shift, Ctrl and Alt, belongs to one thing at a time, in every scope at once: an action, an export preset or a develop key. Setting a key that is taken changes nothing, and the window names what holds it, for instance "Ctrl+G already does Stack the selected frames under the one under the cursor. Nothing changed." Z fits the photograph in the loupe, so no browser action can have Z.

The browser's moves (Previous frame to Last frame) also answer with Shift or Ctrl held: Shift+Right chooses the frames along the way, Ctrl+Right moves without changing what is chosen. Those forms belong to the move too, so Shift+Right cannot be given to anything else; Alt+Right can, and is the default of Temp up.

These are not conflicts:

- the keypad's keys are keys of their own: Numpad 1 and 1 may do different things, and by default both give one star;
- AltGr, the Super keys, Caps Lock and Num Lock are never part of a shortcut: only Shift, Ctrl and Alt count;
- while a text field has the keyboard, what you type goes into it; Ctrl+Q, Escape, and develop keys held with Ctrl or Alt still reach the program;
- while a window such as Settings or Export is open, it gets the keys, apart from Ctrl+Q and Escape;
- a button that has the keyboard keeps Enter, Space and the arrow keys, and a list, menu or slider keeps Enter, the arrows, Home, End, Page Up and Page Down, for itself;
- a mouse gesture is not a key and cannot be given one.

## Everywhere

| Action | Keys |
|---|---|
| Quit | Ctrl+Q |
| Export... | Ctrl+E |
| Edit in an external editor | Ctrl+Shift+E |
| Sync settings... | Ctrl+Shift+S |
| Close a dialog, or go back | Escape |
| Workspace 1 | Ctrl+1 |
| Workspace 2 | Ctrl+2 |
| Workspace 3 | Ctrl+3 |
| Workspace 4 | Ctrl+4 |
| Workspace 5 | Ctrl+5 |
| Workspace 6 | Ctrl+6 |
| Workspace 7 | Ctrl+7 |
| Workspace 8 | Ctrl+8 |
| Workspace 9 | Ctrl+9 |
| Fold or unfold the preview | L |
| Copy every adjustment | Ctrl+C |
| Paste onto the selection, or the photograph in the loupe | Ctrl+P or Ctrl+V |
| Paste onto every frame shown | Ctrl+Shift+P or Ctrl+Shift+V |
| Copy some of the adjustments... | Ctrl+Shift+C |

## Browser

These work in the grid of thumbnails.

| Action | Keys |
|---|---|
| Previous frame | Left |
| Next frame | Right |
| One row up | Up |
| One row down | Down |
| A few rows up | Page Up |
| A few rows down | Page Down |
| First frame | Home |
| Last frame | End |
| Open in the loupe | Enter or Numpad Enter |
| Clear the rating | 0 or Numpad 0 |
| One star | 1 or Numpad 1 |
| Two stars | 2 or Numpad 2 |
| Three stars | 3 or Numpad 3 |
| Four stars | 4 or Numpad 4 |
| Five stars | 5 or Numpad 5 |
| Red label | 6 |
| Yellow label | 7 |
| Green label | 8 |
| Blue label | 9 |
| Purple label | - |
| Pick | P |
| Reject | X |
| Clear the flag | U |
| Compare the selected frames side by side | C |
| Stack the selected frames under the one under the cursor | Ctrl+G |
| Take the chosen frames out of their stacks | Ctrl+Shift+G |
| Open out or fold the stack under the cursor | T |
| Select every frame shown | Ctrl+A |
| Select none of them | Ctrl+Shift+A |
| Select the frame under the cursor alone | Space |
| Add the frame under the cursor to the selection, or take it out | Ctrl+Space |
| Merge the selection to HDR | Ctrl+Shift+H |
| A timelapse of the selection | Ctrl+Shift+T |
| Stack the selected frames into one photograph | Ctrl+Shift+K |
| Delete the chosen frames | Delete |

## Loupe

These work with a photograph open in the loupe.

| Action | Keys |
|---|---|
| Fit the image in the window | Z |
| Actual pixels | A |
| Zoom in | Ctrl+= or Numpad + |
| Zoom out | Ctrl+- or Numpad - |
| Show it as the camera shot it | B |
| Before and after: split line, side by side, off | Y |
| Show clipped highlights in red and shadows in blue | J |
| Crop tool on or off | R |
| Soft proof on or off | S |
| Undo | Ctrl+Z |
| Redo | Ctrl+Y or Ctrl+Shift+Z |
| Back to the grid | G |

## Develop

These act on the photograph in the loupe. The ones marked unbound have no key until you give them one.

| Action | Keys |
|---|---|
| Auto exposure on or off | Alt+E |
| Auto adjust on or off | Shift+Alt+E |
| AI Auto on or off | unbound |
| Pick white: the next click sets the white balance | Alt+W |
| Turn a quarter counter clockwise | unbound |
| Turn a quarter clockwise | unbound |
| Mirror left to right | unbound |
| Mirror top to bottom | unbound |
| Reset every adjustment | unbound |
| Detach the photograph, or bring it back | unbound |
| Next section of the panel | Alt+N |
| Previous section of the panel | Shift+Alt+N |
| Keyboard to the panel's first slider | unbound |
| Next highlight mode | unbound |
| Next tone mapper | unbound |
| Automatic lens correction on or off | unbound |

Develop keys move one slider of the adjustment panel up or down by one step (set in Settings, under One key press moves a slider by), put it back to its default, open one section of the panel alone, or apply a preset. Thirteen are bound by default:

| Develop key | Keys |
|---|---|
| Exposure up | Alt+Up |
| Exposure down | Alt+Down |
| Exposure back to default | Alt+0 |
| Temp up | Alt+Right |
| Temp down | Alt+Left |
| Tint up | Shift+Alt+Right |
| Tint down | Shift+Alt+Left |
| Contrast up | Shift+Alt+Up |
| Contrast down | Shift+Alt+Down |
| Highlights up | Alt+Page Up |
| Highlights down | Alt+Page Down |
| Shadows up | Shift+Alt+Page Up |
| Shadows down | Shift+Alt+Page Down |

The Develop tab of View > Shortcuts lists every slider's three keys, every section and every saved preset by their ids, such as `slider-up:exposure`, `section:detail` and `preset:` followed by the preset's name.

### On a selection

When the thumbnail column is showing and frames are chosen in it, the develop actions and develop keys that change an edit act on every chosen frame instead of on the photograph in the loupe, and the status line says how many, for instance "Exposure +0.33 EV on 3 photographs". A key held down does not repeat over a selection. A preset on more than one frame asks first, "Apply NAME to 3 photographs?": each keeps its crop and rotation, its other adjustments are replaced, and there is no undo across a selection. Pick white always acts on the photograph in the loupe. Folding the thumbnail column, or choosing no frame, brings the keys back to the open photograph.

## Export presets

No export preset has a key by default. The Export presets tab of View > Shortcuts lists your saved export presets; give one a key, and pressing it exports the chosen frames (or every frame shown, when the preset says so) with that preset straight away, in the background, as a task of View > Tasks: the status line says, for instance, "Web: exporting 12 files". A preset that asks for its folder shows the folder chooser first.

## Mouse

The Mouse tab lists what the mouse does; these cannot be changed.

| Action | Gesture |
|---|---|
| Choose a frame | Click a thumbnail |
| Scroll the grid | Wheel over the grid |
| Thumbnails larger or smaller | Ctrl and the wheel over the grid |
| Open in the loupe | Double click a thumbnail |
| Pan the photograph | Drag with the left button |
| Zoom around the pointer | Wheel over the loupe |
| Draw the crop | Left drag, crop tool on |
| Place a correction | Click, Local controls showing |
| Move one, or its source | Drag a correction |
| Remove a correction | Right click it |
| Put a slider back | Double click it |
| Move the crop | Drag inside it |
| Resize the crop | Drag a border or a corner |
| The menu for what is chosen, or for the photograph | Right click a thumbnail or the photograph |

## Buttons and questions

Every window can be worked from the keyboard:

- Tab moves to the next field, box, list, menu or button of the window, Shift+Tab to the previous one.
- Enter, Space or the keypad's Enter presses the button that has the keyboard; the arrow keys move to the next or previous button.
- Enter or Space ticks or unticks the box that has the keyboard.
- Escape closes an open window, one at a time; with none open it goes from the loupe back to the grid, and in the grid it asks whether to quit.

A question, such as the one before quitting or deleting, opens with its confirming button ready: Enter answers it. Escape closes the question without answering it, and nothing is done. When the question asks for a text, the field has the keyboard; type, then Tab to the buttons and press the one you want.
)MD";

// The last compiled body, index 10, so the generated keys page follows it at 11; another compiled
// page would shift HELP_KEYS_PAGE and both page counts. Messages are quoted word for word so that
// a reader can match them with the screen or the log, and a reworded message needs the same edit
// here. The one about a RAW that cannot be decoded also stands in ui_help_body_6, and the two
// copies must agree. The scale rule in numbers: an Xft.dpi of 144 gives 144 / 96 = 1.5, 72 gives
// 0.75 and is raised to 1, and 384 gives 4 and is cut to 3.
const char ui_help_body_10[] = R"MD(# Troubleshooting

The program writes what it does to its log, on standard error: start it from a terminal to read it. Each line begins with its level (ERR, WARNING, NOTICE, INFO or DEBUG), the time in seconds since 1970, and the source file, function and line, then the message. By default the log holds notices and worse; `--log-level=7` adds everything. To keep it in a file:

```
veltrano --log-level=7 2> ~/veltrano.log
```

Lines that come before the log starts, or without it, begin with "Veltrano:". When the program ends on a failure, its exit code is 1; `echo $?` right after shows it.

## The interface is tiny and will not scale

The interface is drawn in DejaVu Sans, or Liberation Sans, at a size that follows the scale. The font is looked for in `data/fonts` beside the program, then in `/usr/share/fonts/truetype/dejavu`, `/usr/share/fonts/truetype/liberation` and `/usr/share/fonts/TTF`. When none loads, the program falls back to Allegro's small built-in font, which cannot be scaled, and the log says "no TTF font found, is data/fonts installed next to the binary? falling back to the builtin bitmap font, which cannot scale". Install the fonts and start again:

```
sudo apt install fonts-dejavu-core fonts-dejavu-extra
```

The Help window's bold and italic faces come from the same fonts; without them the log says "no bold face for the documentation" and the pages read without emphasis.

## The window does not open

The program opens an OpenGL window of 1280 by 800 on your X display (under Wayland, through XWayland). When it cannot, it prints one line and ends:

| It says | What to check |
|---|---|
| Veltrano: al_init failed | Allegro itself could not start |
| Veltrano: an Allegro addon failed to initialise | the Allegro add-on libraries (fonts, images, primitives, dialogs) are installed |
| Veltrano: keyboard or mouse unavailable | the X display gives a keyboard and a mouse |
| Veltrano: cannot create a display | `echo $DISPLAY` names a display, and OpenGL works there (`glxinfo -B` from `mesa-utils`) |

## Text is too small or too large on a high density screen

The scale is chosen once, when the program starts. It is the ratio of the window's pixels to its size when that is above 1; otherwise `GDK_SCALE` when it is a number above 0; otherwise the X resource `Xft.dpi` divided by 96. It is held between 1 and 3, and the log says what it chose, for instance "ui scale 1.50 (dpi scale 1.50), font 21 px". To change it for one run:

```
GDK_SCALE=1.5 veltrano
```

To change it for good, set `Xft.dpi` (144 gives 1.5, 192 gives 2) in `~/.Xresources`, load it with `xrdb -merge ~/.Xresources`, and start the program again. The interface never goes below scale 1.

## An option is rejected

A rejected option prints one line and ends with exit code 1, before any window opens. Options that take a value are written with an equals sign, as in `--threads=4`; `veltrano --help` lists them all.

| It says | Why |
|---|---|
| unknown option '--x', try --help | no such option, or a value given without `=` |
| unknown acceleration backend 'gpu', expected auto, cpu or opencl | `--accel` takes one of those three |
| --threads needs a count between 0 and 4096, got 'many' | a whole number, 0 for automatic |
| --log-level needs a level between 0 and 7, got '9' | 0 is emergencies only, 7 everything |
| --theme needs a number | `--theme=` with nothing after it |
| only one file or folder can be given, got 'b' after 'a' | one photograph or one folder a run |

## A file will not open

When a photograph does not open, the program shows the file's name and the reason in place of its title, and the log says more. The reasons are:

| It says | What to do |
|---|---|
| the file does not exist | it was moved, renamed or deleted since it was named |
| the file could not be read | you may not read it, or the disk failed |
| this RAW is not one this build can decode: put a DNG of it beside it, or install dnglab or set a DNG converter in Settings | the body is too new for LibRaw; see Camera profiles |
| the file is damaged or incomplete | copy it from the card again |
| this sensor is not a colour filter array, which is not supported yet | the camera's sensor has no such layout |
| not a picture this program opens | the file is not an image of a kind it reads |
| not a PNG picture | the file is of another kind under a picture's name (a JPEG, WebP, BMP, TGA, PCX, TIFF or FITS name says so likewise): give it its own name, or save it as a picture |
| HEIC pictures are not read by this program (likewise AVIF, GIF, FlashPix and Casio QV .cam) | save it as a JPEG or a TIFF with another program |
| that kind of file is not supported yet | an image of a layout its reader does not take |

## Where your files are kept

| What | Where |
|---|---|
| settings, keys, presets, export presets, your camera profiles | `~/.config/veltrano`: `settings.json`, `shortcuts.json`, `presets`, `outputs`, `cameras`, `dcp`, `icc` |
| the catalog | `~/.local/share/veltrano/catalog.db` |
| your own plug-ins | `~/.local/share/veltrano/plugins` |
| thumbnails, DNG conversions, models and other caches | `~/.local/share/veltrano/cache` |
| a photograph's edit | beside it, with `.velt` added: `IMG_0001.CR2.velt` |
| the delivered plug-ins | `data/plugins` beside the program |

`XDG_CONFIG_HOME` and `XDG_DATA_HOME`, when set, replace `~/.config` and `~/.local/share`. A `settings.json` or `shortcuts.json` that cannot be read is not lost: before writing a new one, the program renames it, adding `.bad-` and the time to its name, and the log says so. Everything in the cache can be rebuilt or fetched again; the catalog and the `.velt` files cannot.

## Folder names that are not ASCII

On Linux a file name is a string of bytes. The program hands the bytes of every path back to the system unchanged and shows them as UTF-8, which is what current desktops write, so accented and non-Latin names open and show as they are. A name written in another encoding, for instance by an old card reader or a disk mounted without UTF-8, opens all the same but may look wrong in the folder tree.

Limits are counted in bytes, not letters, and an accented letter takes two bytes, most other scripts three:

- a plug-in's path longer than 511 bytes is skipped ("the path of ... is too long, it is skipped");
- the cache folder, the editor and the DNG converter in Settings take 1023 bytes;
- DNG and ICC camera profile file names longer than 127 bytes are not listed.

Camera names are compared by their ASCII letters and digits only, so an accented letter in a maker or model name counts for nothing, and names in a profile list that is fetched must be plain ASCII. An exported file's name keeps any byte of 128 or above as it is.

## A plugin the program refuses

View > Plugins lists a refused library as "(broken)" with its path, and gives the reason when you choose it. Most refusals are in the log too, as "plugins: PATH refused," and the reason.

| Reason | What to do |
|---|---|
| it could not be opened as a library | the log line "plugins: PATH could not be opened:" gives the system's reason, such as a library it needs that is missing or a build for another processor |
| it has no velt_plugin_describe, so it is not a plugin | the file is not a plug-in, or its function is not exported |
| it declined this version of the program | it answers none of the versions 2 to 7 |
| asked for version 7, it answered for 6 | its descriptor's `abi` must be the version asked |
| it can be changed by other users, so it is not loaded | `chmod go-w` the file and its folder, and own them yourself |

A whole folder that other users can change is not read at all: the log says "can be changed by other users, so no plug-in is loaded from it". After any fix, press Look again in View > Plugins.

## The program stops before its window appears

When the program ends on its own while starting, run it from a terminal and read the last lines of standard error. Besides the lines under The window does not open and An option is rejected, the log may end with:

- "cannot load any interface font": no font loaded at all, not even the built-in one;
- "cannot create the GUI context";
- "the GUI context was never told the display size";
- a line "cannot create the" and the window whose building failed, such as "cannot create the help window".

Each of these ends the program with exit code 1. A missing ONNX Runtime, OpenCL, curl, ffmpeg or DNG converter never stops it: each is reported in the log when it is needed.
)MD";
