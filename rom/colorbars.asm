; colorbars.asm - demo ROM for the Tarnlink RW Atari 2600 4KB flasher.
;
; Draws 16 horizontal colour bars (12 lines each) on a standard NTSC
; frame and scrolls them upward by one bar every 8 frames.
; Original work of this project; no third-party headers are used.
;
; Rebuild:  ./build.sh   (in this directory; needs dasm)
;   which runs: dasm colorbars.asm -f3 -ocolorbars.bin
; The result is a raw 4096-byte image for a plain 4K cartridge.

        processor 6502

; ---- TIA write registers (only the ones used) ----
VSYNC   = $00           ; bit 1 starts/ends vertical sync
VBLANK  = $01           ; bit 1 blanks the beam
WSYNC   = $02           ; any write halts the CPU until the line ends
COLUBK  = $09           ; background colour

; ---- RIOT (6532) timer ----
INTIM   = $284          ; timer value (read)
TIM64T  = $296          ; start timer, 64 CPU cycles per tick (write)

; ---- RAM ($80-$FF) ----
Frame   = $80           ; frame counter, drives the scrolling
BarCnt  = $81           ; bars left to draw in the kernel

; ---- Frame layout ----
NUM_BARS      = 16      ; must be a power of two (index is masked)
LINES_PER_BAR = 12      ; 16 * 12 = 192 visible lines
VBLANK_TIM    = 43      ; 37 lines * 76 cycles / 64 = 43.9, rest via WSYNC
OVERSCAN_TIM  = 35      ; 30 lines * 76 cycles / 64 = 35.6, rest via WSYNC

        ORG $F000

Start:
        sei             ; the 6507 has no IRQ line, but be tidy
        cld             ; colour maths below assumes binary mode
        lda #0
        tax
ClearZP:
        sta $00,x       ; zero TIA registers and all RAM ($00-$FF)
        inx
        bne ClearZP
        dex
        txs             ; stack at $FF (top of RAM)

MainLoop:
; ---- Vertical sync: 3 lines ----
        lda #2
        sta VBLANK      ; keep the beam off during sync and VBLANK
        sta VSYNC
        sta WSYNC
        sta WSYNC
        sta WSYNC
        lda #0
        sta VSYNC

; ---- Vertical blank: 37 lines, timed so game logic could go here ----
        lda #VBLANK_TIM
        sta TIM64T

        lda Frame       ; top bar index = (Frame / 8) mod NUM_BARS
        lsr
        lsr
        lsr
        and #NUM_BARS-1
        tax
        ldy ColorTab,x  ; first bar's colour, ready before the beam turns on

WaitVBlank:
        lda INTIM
        bne WaitVBlank  ; exits with A = 0
        sta WSYNC       ; finish the 37th VBLANK line
        sta VBLANK      ; A = 0: beam on
        sty COLUBK      ; still in horizontal blank, so the edge is clean

; ---- Visible picture: NUM_BARS * LINES_PER_BAR = 192 lines ----
        lda #NUM_BARS
        sta BarCnt
Bar:
        ldy #LINES_PER_BAR-1
Line:
        sta WSYNC
        dey
        bne Line
        ; Last line of this bar: fetch the next colour now, so the
        ; write after WSYNC lands inside horizontal blank.
        inx
        txa
        and #NUM_BARS-1
        tax
        lda ColorTab,x
        dec BarCnt      ; sets Z for the branch below (sta keeps flags)
        sta WSYNC
        sta COLUBK
        bne Bar

; ---- Overscan: 30 lines ----
        lda #2
        sta VBLANK      ; beam off before the stray colour above shows
        lda #OVERSCAN_TIM
        sta TIM64T
        inc Frame
WaitOverscan:
        lda INTIM
        bne WaitOverscan
        sta WSYNC       ; finish the 30th overscan line
        jmp MainLoop

; Colour table: high nibble = hue, low nibble = luminance (NTSC).
; Two greys, then hues 1-14 at medium brightness.
ColorTab:
        .byte $0D, $0A, $1A, $2A, $3A, $4A, $5A, $6A
        .byte $7A, $8A, $9A, $AA, $BA, $CA, $DA, $EA

; ---- 6502 vectors at the top of the 4K image ----
        ORG $FFFC
        .word Start     ; RESET
        .word Start     ; IRQ/BRK (unused, points at Start for safety)
