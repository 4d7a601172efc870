; The GIMP side of gimp_batch_test.sh, run by Script-Fu in one batch session.
; The shell script defines, before loading this file:
;   work      the folder every file goes to
;   source    the image every job starts from
;   jobs      a list of (name precision kind case ...), kind being rgba, rgb
;             or grey, and each case (case-name run-mode mode level ...)
;   refusals  a list of (refusal-name mode level ...): calls that must be
;             refused as calling errors on the first job's image
;   selection #f, or (case-name (x y width height) ...): that case again on
;             the first job's image, within a selection of those rectangles
; For each job it writes work/in-NAME.tif, the image as the plug-in sees it,
; and work/out-NAME-CASE.tif for each case (work/refused-NAME-REFUSAL.tif
; after each refusal, work/selection-NAME.tif for the selection), all through
; the same TIFF export, samples unpremultiplied; and work/log.txt, one line
; per call: "done WHAT", "refused WHAT: MESSAGE" or "failed WHAT: MESSAGE".

(define log-port (open-output-file (string-append work "/log.txt")))

(define (say . items)
  (for-each (lambda (item) (display item log-port)) items)
  (newline log-port))

; Calls thunk; returns #t, the error's message as a string, or #f for an
; error that came without one.
(define (attempt thunk)
  (let* ((message #f)
         (old-hook *error-hook*))
    (set! *error-hook*
          (lambda args
            (set! message
                  (apply string-append
                         (map (lambda (x)
                                (cond ((string? x) x)
                                      (else "")))
                              (flatten args))))
            (apply old-hook args)))
    (catch #f (thunk) (set! message #t))
    (set! *error-hook* old-hook)
    message))

(define (flatten x)
  (cond ((null? x) '())
        ((pair? x) (append (flatten (car x)) (flatten (cdr x))))
        (else (list x))))

(define (drawable-of image) (car (gimp-image-get-active-drawable image)))

; TIFF, no compression; alpha is stored unassociated and fully transparent
; pixels keep their colours. (file-tiff-save2, which takes that choice as an
; argument, fails in GIMP 2.10.34 with "Operation not supported".)
(define (export image file)
  (let ((path (string-append work "/" file)))
    (file-tiff-save RUN-NONINTERACTIVE image (drawable-of image) path path 0)))

; The source image as a job wants it: RGBA, RGB (alpha removed) or grey, at
; the job's precision.
(define (load-job precision kind)
  (let ((image (car (gimp-file-load RUN-NONINTERACTIVE source source))))
    (cond ((eq? kind 'rgb) (gimp-layer-flatten (drawable-of image)))
          ((eq? kind 'grey) (gimp-image-convert-grayscale image)))
    (if (not (= (car (gimp-image-get-precision image)) precision))
        (gimp-image-convert-precision image precision))
    image))

(define (call-plug-in image run-mode arguments)
  (apply plug-in-pelvor-levels-cmyk run-mode image (drawable-of image) arguments))

; Runs the call on a copy of image, exports the copy as file when it
; succeeded, and logs what happened.
(define (on-copy image what file thunk-of-copy)
  (let* ((copy (car (gimp-image-duplicate image)))
         (result (attempt (lambda () (thunk-of-copy copy)))))
    (cond ((eq? result #t)
           (export copy file)
           (say "done " what))
          ((and (string? result)
                (> (string-length (string-search-in result "invalid input arguments")) 0))
           (say "refused " what ": " result)
           (export copy file))
          (else
           (say "failed " what ": " (if (string? result) result "no message"))
           (export copy file)))
    (gimp-image-delete copy)))

; The part of text from the first occurrence of word, or "".
(define (string-search-in text word)
  (let ((n (string-length text))
        (m (string-length word)))
    (let loop ((i 0))
      (cond ((> (+ i m) n) "")
            ((string=? (substring text i (+ i m)) word) (substring text i n))
            (else (loop (+ i 1)))))))

(define (run-job job first?)
  (let* ((name (car job))
         (image (load-job (cadr job) (caddr job))))
    (export image (string-append "in-" name ".tif"))
    (for-each
     (lambda (c)
       (on-copy image (string-append name " " (car c))
                (string-append "out-" name "-" (car c) ".tif")
                (lambda (copy) (call-plug-in copy (cadr c) (cddr c)))))
     (cdddr job))
    (if first?
        (begin
          (for-each
           (lambda (refusal)
             (on-copy image (string-append name " " (car refusal))
                      (string-append "refused-" name "-" (car refusal) ".tif")
                      (lambda (copy) (call-plug-in copy RUN-NONINTERACTIVE (cdr refusal)))))
           refusals)
          (if selection
              (let ((c (assoc (car selection) (cdddr job))))
                (on-copy image (string-append name " selection")
                         (string-append "selection-" name ".tif")
                         (lambda (copy)
                           (gimp-selection-none copy)
                           (for-each
                            (lambda (rect)
                              (gimp-image-select-rectangle copy CHANNEL-OP-ADD
                                                           (car rect) (cadr rect)
                                                           (caddr rect) (cadddr rect)))
                            (cdr selection))
                           (call-plug-in copy (cadr c) (cddr c))))))))
    (gimp-image-delete image)))

(let loop ((rest jobs) (first? #t))
  (if (pair? rest)
      (begin
        (let ((result (attempt (lambda () (run-job (car rest) first?)))))
          (if (not (eq? result #t))
              (say "failed job " (caar rest) ": " (if (string? result) result "no message"))))
        (loop (cdr rest) #f))))

(say "end")
(close-output-port log-port)
